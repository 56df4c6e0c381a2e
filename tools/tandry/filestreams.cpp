/*
 * Opens the input and runs the file's I/O on a thread that shares one FileSide with its caller.
 * makeFileSide() comes first, the file is opened next, and startReading() or startWriting() then
 * hands the side to the thread. waitFinished() returns early once markFinished() has been called.
 */
#include "filestreams.h"

#include <QtCore/QFileInfo>
#include <chrono>
#include <new>

#include "filecalls.h"
#include "inputreader.h"
#include "outputwriter.h"

namespace tool {

void FileSide::markFinished() {
  {
    // The flag is atomic, yet it is set under the lock: otherwise it could change between the
    // waiter's test and its sleep, and the notification would be lost.
    std::lock_guard<std::mutex> guard(finishMutex_);
    finished = true;
  }
  finishedChanged_.notify_all();
}

bool FileSide::waitFinished(int timeoutMs) {
  std::unique_lock<std::mutex> lock(finishMutex_);
  return finishedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return finished.load(); });
}

std::shared_ptr<FileSide> makeFileSide(int chunkBytes, bool withHash,
                                       QString* error) {
  try {
    return std::make_shared<FileSide>(chunkBytes, withHash);
  } catch (const std::bad_alloc&) {
    *error = QStringLiteral(
                 "not enough memory for two chunks of %1 bytes each; give a "
                 "smaller --chunk")
                 .arg(chunkBytes);
    return nullptr;
  }
}

bool openInput(QFile& file, const QString& name, QString* error) {
  if (name == QLatin1String("-")) return openStandardStream(file, false, error);
  const QFileInfo info(name);
  // exists() follows links, so a dangling link is also reported as no such file.
  if (!info.exists()) {
    *error = QStringLiteral("no such file");
    return false;
  }
  if (info.isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  file.setFileName(name);
  if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

std::thread startReading(std::shared_ptr<FileSide> side, std::int64_t limit) {
  return std::thread([side, limit] { readInput(side, limit); });
}

std::thread startWriting(std::shared_ptr<FileSide> side) {
  return std::thread([side] { writeOutput(side); });
}

}  // namespace tool
