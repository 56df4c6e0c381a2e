/*
 * Builds the state shared with the file thread and signals when that thread's work is done.
 * makeFileSide() allocates the chunks first and then, if asked, starts the hash thread; a null
 * result comes with both the failure kind and a message filled in.
 */
#include "transfer/fileside.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "transfer/threadstart.h"

namespace tool {

void FileSide::markFinished() {
  {
    // Setting the flag under the mutex keeps a waiter from testing it, missing the notification
    // and then sleeping until its timeout.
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
    // A thread that cannot start throws std::system_error, whose code supplies the reason; failed
    // allocation is reported as ENOMEM.
    side->hash.reset(new HashThread);
    return side;
  } catch (const std::system_error& failed) {
    why = QString::fromLocal8Bit(std::strerror(failed.code().value()));
  } catch (const std::bad_alloc&) {
    why = QString::fromLocal8Bit(std::strerror(ENOMEM));
  }
  *failure = FileSideFailure::HashThread;
  *error = noThreadText(QStringLiteral("the SHA-256"), why);
  // The local shared pointer was the only owner, so the chunks are freed here.
  return nullptr;
}

}  // namespace tool
