#include "cli/expectdigest.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <functional>

#include "platform/filecalls.h"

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
  const bool escaped = line.startsWith('\\');
  if (escaped) line.remove(0, 1);
  static const QByteArray kTag("SHA256 (");
  static const QByteArray kTagEnd(") = ");
  QByteArray hex;
  QByteArray name;
  if (line.startsWith(kTag)) {
    const auto end = line.lastIndexOf(kTagEnd);
    if (end < kTag.size()) return false;
    hex = line.mid(end + kTagEnd.size());
    name = line.mid(kTag.size(), end - kTag.size());
  } else {
    if (line.size() < kHexDigits + 2 || line.at(kHexDigits) != ' ')
      return false;
    const char mode = line.at(kHexDigits + 1);
    if (mode != ' ' && mode != '*') return false;
    hex = line.left(kHexDigits);
    name = line.mid(kHexDigits + 2);
  }
  if (!isHexDigest(hex)) return false;
  parsed->hex = hex.toLower();
  parsed->name = QFile::decodeName(escaped ? unescapedName(name) : name);
  return !parsed->name.isEmpty();
}

// A name as sha256sum -c finds the file: relative to the current folder,
// so that "out", "./out" and the absolute path name the same file.
QString pathAsOpened(const QString& name) {
  return QDir::cleanPath(QDir::current().absoluteFilePath(name));
}

// Of the lines that `names` picks, the one digest they give: true with
// `hex` empty when none picks one, false when they give different ones.
bool onlyDigest(const QList<SumLine>& lines,
                const std::function<bool(const QString&)>& names,
                QByteArray* hex) {
  hex->clear();
  for (const SumLine& line : lines) {
    if (!names(line.name)) continue;
    if (!hex->isEmpty() && *hex != line.hex) return false;
    *hex = line.hex;
  }
  return true;
}

QString quotedFile(const QString& file) {
  return file == QLatin1String("-")
             ? QStringLiteral("standard output")
             : QLatin1Char('\'') + file + QLatin1Char('\'');
}

// The digest for `file` among several lines: that of the lines that name
// FILE itself, as sha256sum -c would open them; where none does, that of
// the lines with FILE's file name in another folder (a published list
// read for a copy made elsewhere). Lines that give the same name two
// different digests leave nothing to check against.
bool digestForFile(const QString& path, const QList<SumLine>& lines,
                   const QString& file, QByteArray* hex, QString* error) {
  if (file != QLatin1String("-")) {
    const QString opened = pathAsOpened(file);
    const QString fileName = QFileInfo(file).fileName();
    const std::function<bool(const QString&)> ways[] = {
        [&opened](const QString& name) { return pathAsOpened(name) == opened; },
        [&fileName](const QString& name) {
          return QFileInfo(name).fileName() == fileName;
        }};
    for (const auto& names : ways) {
      if (!onlyDigest(lines, names, hex)) {
        *error = QStringLiteral(
                     "--expect-sha256: '%1' gives different checksums for "
                     "%2, so the stream cannot be checked against one")
                     .arg(path, quotedFile(file));
        return false;
      }
      if (!hex->isEmpty()) return true;
    }
  }
  *error =
      QStringLiteral("--expect-sha256: '%1' holds %2 checksums and none for %3")
          .arg(path)
          .arg(lines.size())
          .arg(quotedFile(file));
  return false;
}

bool readSumFile(const QString& path, const QString& file, QByteArray* hex,
                 QString* error) {
  QFile sums;
  QString why;
  if (!openRegularToRead(sums, path, &why)) {
    *error =
        QStringLiteral("--expect-sha256: cannot read '%1': %2").arg(path, why);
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
                   "SHA-256 line of sha256sum (HEX, two spaces, a name; or "
                   "SHA256 (name) = HEX)")
                   .arg(path);
      return false;
    }
    lines.append(parsed);
  }
  if (lines.isEmpty()) {
    *error =
        QStringLiteral("--expect-sha256: '%1' holds no checksum").arg(path);
    return false;
  }
  if (lines.size() == 1) {
    *hex = lines.constFirst().hex;
    return true;
  }
  return digestForFile(path, lines, file, hex, error);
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
