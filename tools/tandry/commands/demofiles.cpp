/*
 * Fills a folder with a readme, three text notes and numbered pieces of pseudo-random data, and
 * returns their relative paths in the order written. Each text file goes out in one write; the
 * pieces go out block by block, all drawing on one generator, so each piece carries on the
 * sequence where the one before it stopped. The first failure or stop ends the run with an empty
 * list, and whatever was written before it stays in the folder.
 */
#include "commands/demofiles.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <algorithm>
#include <vector>

#include "cli/sizetext.h"

namespace tool {

namespace {

// Each random piece is at most this large, so that the image holds several.
constexpr std::int64_t kPieceBytes = 32 * 1024 * 1024;

bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
  QFile file(path);
  // A short count is a failure just as -1 is, and the || keeps the write from running on a file
  // that did not open.
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    *error =
        QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}

bool writeRandomFile(const QString& path, std::int64_t bytes,
                     QRandomGenerator& random, StopControl& control,
                     QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *error =
        QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    return false;
  }
  // 262144 values of four bytes make a block of 1 MiB, so a full piece takes 32 rounds.
  std::vector<quint32> block(256 * 1024);
  while (bytes > 0) {
    // A stop leaves error untouched, which lets the caller tell it from a failed write.
    if (control.requested()) return false;
    random.fillRange(block.data(), qsizetype(block.size()));
    const std::int64_t now =
        std::min<std::int64_t>(bytes, std::int64_t(block.size() * 4));
    if (file.write(reinterpret_cast<const char*>(block.data()), now) != now) {
      *error =
          QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
      return false;
    }
    bytes -= now;
  }
  return true;
}

}  // namespace

QStringList writeDemoFiles(const QString& folder, std::int64_t totalBytes,
                           StopControl& control, QString* error) {
  QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("docs")) ||
      !dir.mkpath(QStringLiteral("data"))) {
    *error = QStringLiteral("cannot make folders in %1").arg(folder);
    return {};
  }
  QStringList written;
  const QByteArray readme =
      "This disc image was made by `tandry demo`.\n"
      "It went from one process to another through a channel of named\n"
      "shared memory, and the copy was checked byte for byte.\n";
  if (!writeFile(dir.filePath(QStringLiteral("README.TXT")), readme, error)) {
    return {};
  }
  written << QStringLiteral("README.TXT");
  for (int i = 1; i <= 3; ++i) {
    QByteArray text;
    for (int line = 1; line <= 50 * i; ++line) {
      text += QStringLiteral("Note %1, line %2: sample text for the image.\n")
                  .arg(i)
                  .arg(line)
                  .toLatin1();
    }
    const QString name = QStringLiteral("docs/NOTE%1.TXT").arg(i);
    if (!writeFile(dir.filePath(name), text, error)) return {};
    written << name;
  }
  // A fixed start value makes every run's image alike, which is easier to
  // compare between machines.
  QRandomGenerator random(20240501u);
  // The text files are not counted in the total, and a total of zero or less still gives one piece
  // of one byte.
  std::int64_t left = std::max<std::int64_t>(totalBytes, 1);
  for (int piece = 1; left > 0; ++piece) {
    // A total of 70 MiB gives pieces of 32, 32 and 6 MiB.
    const std::int64_t bytes = std::min(left, kPieceBytes);
    const QString name =
        QStringLiteral("data/PART%1.BIN").arg(piece, 2, 10, QLatin1Char('0'));
    if (!writeRandomFile(dir.filePath(name), bytes, random, control, error)) {
      return {};
    }
    written << name;
    left -= bytes;
  }
  return written;
}

}  // namespace tool
