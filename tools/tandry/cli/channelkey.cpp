/*
 * Turns a key into the bytes the library takes and words its complaints about them; the verdicts
 * come from the library's own keyFault(), and an empty string means that the one fault asked about
 * was not found.
 */
#include "cli/channelkey.h"

#include "keycheck.h"

namespace tool {

QByteArray channelKeyBytes(const QString& key) { return key.toUtf8(); }

int maxKeyLetters() { return tandry::kMaxKeyLetters; }

int keyLetters(const QByteArray& key) {
  return tandry::keyLetters(key.constData());
}

QString keyTooLong(const QByteArray& key) {
  // Any other fault, NotText among them, also gives an empty string here.
  if (tandry::keyFault(key.constData()) != tandry::KeyFault::TooLong)
    return QString();
  const int letters = keyLetters(key);
  return QStringLiteral(
             "the key is too long for this system: it holds %1 letters, and "
             "a key may hold at most %2 (a-z and A-Z count; digits and other "
             "characters do not)")
      .arg(letters)
      .arg(maxKeyLetters());
}

QString keyNotText(const QString& key, int argc, char** argv) {
#if defined(_WIN32)
  (void)key;
  (void)argc;
  (void)argv;
#else
  // A typed U+FFFD and a stray byte 0xff decode to the same key, so only the raw argument tells
  // them apart.
  for (int i = 1; i < argc; ++i) {
    // The argument that decoded to the key, checked as the library checks
    // the key's bytes.
    if (QString::fromUtf8(argv[i]) == key &&
        tandry::keyFault(argv[i]) == tandry::KeyFault::NotText) {
      return QStringLiteral(
          "the key is not valid UTF-8 text: a key that holds other bytes "
          "could name another key's channel, so it is refused");
    }
  }
#endif
  return QString();
}

}  // namespace tool
