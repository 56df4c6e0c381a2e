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

// "HEX  name" (text mode) or "HEX *name" (binary mode), as sha256sum
// writes them; false for anything else.
bool parseSumLine(QByteArray line, SumLine* parsed) {
  if (line.endsWith('\r')) line.chop(1);
  if (line.size() < kHexDigits + 2 || line.at(kHexDigits) != ' ') return false;
  const QByteArray hex = line.left(kHexDigits);
  if (!isHexDigest(hex)) return false;
  const char mode = line.at(kHexDigits + 1);
  if (mode != ' ' && mode != '*') return false;
  parsed->hex = hex.toLower();
  parsed->name = QFile::decodeName(line.mid(kHexDigits + 2));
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
    if (line.trimmed().isEmpty()) continue;
    SumLine parsed;
    if (!parseSumLine(line, &parsed)) {
      *error = QStringLiteral(
                   "--expect-sha256: '%1' holds a line that is not a "
                   "SHA-256 line of sha256sum (HEX, two spaces, a name)")
                   .arg(path);
      return false;
    }
    lines.append(parsed);
  }
  if (lines.size() == 1) {
    *hex = lines.constFirst().hex;
    return true;
  }
  const QString wanted = QFileInfo(file).fileName();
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

bool digestMatches(const QByteArray& digest, const QByteArray& hex) {
  return !hex.isEmpty() && digest.toHex() == hex;
}

}  // namespace tool
