/*
 * Prepares the file's side of a transfer and starts the thread that does its I/O. The side is made
 * first, with its hash thread when hashing is wanted; a reading or writing thread then runs on it
 * and the channel's thread waits for its finish. Failures caught here come back as false or null
 * with a sentence in `error`.
 */
#include "filestreams.h"

#include <QtCore/QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "filecalls.h"
#include "inputreader.h"
#include "outputwriter.h"
#include "threadstart.h"

namespace tool {

void FileSide::markFinished() {
  {
    // The flag changes under the mutex: otherwise it could change between a waiter's check and its
    // sleep, and the notify would be missed.
    std::lock_guard<std::mutex> guard(finishMutex_);
    finished = true;
  }
  finishedChanged_.notify_all();
}

bool FileSide::waitFinished(int timeoutMs) {
  std::unique_lock<std::mutex> lock(finishMutex_);
  // Returns the flag itself, so a thread already finished gives true at once, even with a timeout
  // of 0.
  return finishedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return finished.load(); });
}

std::shared_ptr<FileSide> makeFileSide(int chunkBytes, bool withHash,
                                       QString* error,
                                       FileSideFailure* failure) {
  std::shared_ptr<FileSide> side;
  try {
    side = std::make_shared<FileSide>(chunkBytes, withHash);
  } catch (const std::bad_alloc&) {
    *failure = FileSideFailure::ChunkMemory;
    *error = QStringLiteral(
                 "not enough memory for two chunks of %1 bytes each; give a "
                 "smaller --chunk")
                 .arg(chunkBytes);
    return nullptr;
  }
  if (!withHash) return side;
  // Started here and not by the file thread, whose failure would end the
  // process from a thread that cannot tell it.
  QString why;
  try {
    side->hash.reset(new HashThread);
    return side;
  } catch (const std::system_error& failed) {
    why = QString::fromLocal8Bit(std::strerror(failed.code().value()));
  } catch (const std::bad_alloc&) {
    // A bad_alloc carries no error number, so ENOMEM supplies the wording.
    why = QString::fromLocal8Bit(std::strerror(ENOMEM));
  }
  *failure = FileSideFailure::HashThread;
  *error = noThreadText(QStringLiteral("the SHA-256"), why);
  return nullptr;
}

bool openInput(QFile& file, const QString& name, QString* error) {
  // Tested before any look at the disc, so a file really named "-" has to be given as "./-".
  if (name == QLatin1String("-")) return openStandardStream(file, false, error);
  const QFileInfo info(name);
  if (!info.exists()) {
    *error = QStringLiteral("no such file");
    return false;
  }
  if (info.isDir()) {
    *error = QStringLiteral("it is a folder, not a file");
    return false;
  }
  file.setFileName(name);
  // Unbuffered, so that QFile reads nothing ahead and the descriptor's own position, which
  // readInput asks for with lseek, stays true.
  if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return true;
  *error = file.errorString();
  return false;
}

bool startReading(std::shared_ptr<FileSide> side, std::int64_t limit,
                  std::thread* thread, QString* error) {
  QString why;
  // The lambda holds its own copy of the pointer, which keeps the side alive if the caller lets go
  // first.
  if (startThread(
          thread, [side, limit] { readInput(side, limit); }, &why)) {
    return true;
  }
  *error = noThreadText(QStringLiteral("reading the file"), why);
  return false;
}

bool startWriting(std::shared_ptr<FileSide> side, std::thread* thread,
                  QString* error) {
  QString why;
  if (startThread(
          thread, [side] { writeOutput(side); }, &why))
    return true;
  *error = noThreadText(QStringLiteral("writing the file"), why);
  return false;
}

}  // namespace tool
