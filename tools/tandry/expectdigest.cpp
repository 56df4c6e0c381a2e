/*
 * Turns the option's value into 64 lowercase hexadecimal digits and later compares a computed
 * digest with them. A plain value is checked directly, while one that begins with @ names a list
 * whose lines are all parsed before one is chosen. Both ways use the same digit check and lower
 * the case, which the final comparison relies on.
 */
#include "expectdigest.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>

namespace tool {

namespace {

constexpr int kHexDigits = 64;
// A SHA256SUMS file of a release names a few dozen files; anything larger
// than this is not one.
constexpr qint64 kLargestSumFile = 1024 * 1024;

bool isHexDigest(const QByteArray& text) {
  if (text.size() != kHexDigits) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                     (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

struct SumLine {
  QByteArray hex;
  QString name;
};

// A name as sha256sum writes it on a line that begins with a backslash:
// a backslash, a newline or a carriage return in it escaped.
QByteArray unescapedName(const QByteArray& name) {
  QByteArray plain;
  for (int i = 0; i < name.size(); ++i) {
    char c = name.at(i);
    // Skipping the escaped byte keeps a pair of backslashes followed by n as one backslash and an
    // n, not a newline. A lone backslash at the end is kept as it is.
    if (c == '\\' && i + 1 < name.size()) {
      const char next = name.at(++i);
      c = next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    plain.append(c);
  }
  return plain;
}

// "HEX  name" (text mode), "HEX *name" (binary mode) or "SHA256 (name) =
// HEX" (--tag), as sha256sum writes them, with a leading backslash where the
// name is escaped; false for anything else.
bool parseSumLine(QByteArray line, SumLine* parsed) {
  if (line.endsWith('\r')) line.chop(1);
  // The mark stands before the whole line, not before the name, so it has to go before the tag or
  // the digits can be found at position 0.
  const bool escaped = line.startsWith('\\');
  if (escaped) line.remove(0, 1);
  static const QByteArray kTag("SHA256 (");
  static const QByteArray kTagEnd(") = ");
  QByteArray hex;
  QByteArray name;
  if (line.startsWith(kTag)) {
    // The last match is taken because the name may itself contain ") = ", while the digits after
    // it cannot. A missing end gives -1, which the next check rejects too.
    const auto end = line.lastIndexOf(kTagEnd);
    if (end < kTag.size()) return false;
    hex = line.mid(end + kTagEnd.size());
    name = line.mid(kTag.size(), end - kTag.size());
  } else {
    // The digits fill positions 0 to 63, the space is at 64 and the mode at 65, so the name starts
    // at 66. The size check comes first to keep both reads within the line.
    if (line.size() < kHexDigits + 2 || line.at(kHexDigits) != ' ')
      return false;
    const char mode = line.at(kHexDigits + 1);
    if (mode != ' ' && mode != '*') return false;
    hex = line.left(kHexDigits);
    name = line.mid(kHexDigits + 2);
  }
  if (!isHexDigest(hex)) return false;
  parsed->hex = hex.toLower();
  // Escapes are undone on the raw bytes, before they are decoded to text. An empty name makes the
  // line invalid, even though `parsed` is already filled.
  parsed->name = QFile::decodeName(escaped ? unescapedName(name) : name);
  return !parsed->name.isEmpty();
}

bool readSumFile(const QString& path, const QString& file, QByteArray* hex,
                 QString* error) {
  QFile sums(path);
  if (!sums.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("--expect-sha256: cannot read '%1': %2")
                 .arg(path, sums.errorString());
    return false;
  }
  // Asking for one byte past the limit shows that a file is too large without reading all of it.
  const QByteArray text = sums.read(kLargestSumFile + 1);
  if (text.size() > kLargestSumFile) {
    *error = QStringLiteral(
                 "--expect-sha256: '%1' is too large for a list of "
                 "checksums")
                 .arg(path);
    return false;
  }
  QList<SumLine> lines;
  for (const QByteArray& line : text.split('\n')) {
    // The newline that ends the file leaves an empty last entry in the split, which must not count
    // as a bad line.
    if (line.trimmed().isEmpty()) continue;
    SumLine parsed;
    if (!parseSumLine(line, &parsed)) {
      *error = QStringLiteral(
                   "--expect-sha256: '%1' holds a line that is not a "
                   "SHA-256 line of sha256sum (HEX, two spaces, a name; or "
                   "SHA256 (name) = HEX)")
                   .arg(path);
      return false;
    }
    lines.append(parsed);
  }
  // A single checksum is used whatever name it carries, so a renamed file or standard output still
  // works.
  if (lines.size() == 1) {
    *hex = lines.constFirst().hex;
    return true;
  }
  const QString wanted = QFileInfo(file).fileName();
  // The first match in file order wins. For "out/disc.iso", a line naming "disc.iso" or
  // "release/disc.iso" matches by its last part. Standard output has no name to look up, so it
  // matches none of several lines.
  for (const SumLine& line : lines) {
    if (file != QLatin1String("-") &&
        (line.name == file || QFileInfo(line.name).fileName() == wanted)) {
      *hex = line.hex;
      return true;
    }
  }
  *error =
      lines.isEmpty()
          ? QStringLiteral("--expect-sha256: '%1' holds no checksum").arg(path)
          : QStringLiteral(
                "--expect-sha256: '%1' holds %2 checksums and none for "
                "%3")
                .arg(path)
                .arg(lines.size())
                .arg(file == QLatin1String("-")
                         ? QStringLiteral("standard output")
                         : QLatin1Char('\'') + file + QLatin1Char('\''));
  return false;
}

}  // namespace

bool readExpectedDigest(const QString& value, const QString& file,
                        QByteArray* hex, QString* error) {
  if (value.startsWith(QLatin1Char('@'))) {
    return readSumFile(value.mid(1), file, hex, error);
  }
  const QByteArray given = value.trimmed().toLatin1();
  if (!isHexDigest(given)) {
    *error = QStringLiteral(
                 "--expect-sha256: '%1' is not a SHA-256 (64 hexadecimal "
                 "digits) nor @SUMFILE")
                 .arg(value);
    return false;
  }
  *hex = given.toLower();
  return true;
}

// toHex() gives lowercase digits, so `hex` must be lowercase as well. An empty `hex` never
// matches, not even an empty digest.
bool digestMatches(const QByteArray& digest, const QByteArray& hex) {
  return !hex.isEmpty() && digest.toHex() == hex;
}

}  // namespace tool
