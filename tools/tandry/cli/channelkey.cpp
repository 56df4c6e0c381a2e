#include "cli/channelkey.h"

#include "tandry_host.h"

namespace tool {

QByteArray channelKeyBytes(const QString& key) { return key.toUtf8(); }

int maxKeyLetters() { return TandryMaxKeyLength(); }

int keyLetters(const QByteArray& key) {
  return TandryKeyLetters(key.constData());
}

QString keyTooLong(const QByteArray& key) {
  const int letters = keyLetters(key);
  if (letters <= maxKeyLetters()) return QString();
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
  for (int i = 1; i < argc; ++i) {
    const QByteArray raw(argv[i]);
    // Bytes that are not UTF-8 decode to U+FFFD, which encodes otherwise.
    const QString decoded = QString::fromUtf8(raw);
    if (decoded == key && decoded.toUtf8() != raw) {
      return QStringLiteral(
          "the key is not valid UTF-8 text: a key that holds other bytes "
          "could name another key's channel, so it is refused");
    }
  }
#endif
  return QString();
}

}  // namespace tool
