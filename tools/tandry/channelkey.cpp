#include "channelkey.h"

namespace tool {

namespace {

// The library names the objects of a channel as Qt does: a fixed prefix,
// the key's ASCII letters and 40 hexadecimal digits of a hash of the key,
// one file name (or object name, on Windows) of at most 255 characters. The
// control segment's key adds "_cmd", whose three letters count.
constexpr int kLongestName = 255;
constexpr int kPrefixLength = 18;  // "qipc_sharedmemory_"
constexpr int kHashLength = 40;
constexpr int kControlSuffixLetters = 3;

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

QByteArray channelKeyBytes(const QString& key) { return key.toUtf8(); }

int maxKeyLetters() {
  return kLongestName - kPrefixLength - kHashLength - kControlSuffixLetters;
}

int keyLetters(const QByteArray& key) {
  int letters = 0;
  for (const char c : key) {
    if (isAsciiLetter(c)) ++letters;
  }
  return letters;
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
    // The bytes 6B FF decode to k and U+FFFD, which encode as 6B EF BF BD, so they are refused.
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
