// What a file thread and the channel's thread share: FILE, the two chunks
// between them, the SHA-256's thread and how the file's side ended.
#ifndef TANDRY_TOOL_FILESIDE_H
#define TANDRY_TOOL_FILESIDE_H

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "transfer/chunkqueue.h"
#include "transfer/hashthread.h"

namespace tool {

// What the file thread shares with the channel's thread. It is kept alive
// by both, so that a thread left blocked in the file's I/O when the tool
// gives up still finds it.
struct FileSide {
  FileSide(int chunkBytes, bool withHash)
      : queue(chunkBytes), hashing(withHash) {}
  QFile file;
  ChunkQueue queue;
  bool hashing;
  // The SHA-256's thread, started with the side on the command's own thread
  // (see makeFileSide), where a system that gives none can be told.
  std::unique_ptr<HashThread> hash;
  QByteArray digest;  // set once the thread has finished well
  QString error;      // the I/O error, read after `finished`
  // The written file is synced to its disc before it is closed, so that a
  // rename that follows never puts an incomplete file in FILE's place.
  bool syncAtEnd = false;
  // The bytes that the writer's calls have put into the file so far: what
  // the file holds, which may be less than what came from the channel when
  // a write failed or the transfer stopped with chunks still queued.
  std::atomic<std::int64_t> written{0};
  // The size of a write call under way, 0 between calls: a write to a pipe
  // or a FIFO whose reader has stopped reading may have passed on part of
  // it already, which nothing can tell until the call returns.
  std::atomic<std::int64_t> writing{0};
  // The sender's reading, at most this many bytes a second; 0: no limit.
  std::int64_t bytesPerSecond = 0;
  std::atomic<bool> failed{false};
  std::atomic<bool> finished{false};

  // Called by the file thread as its last act.
  void markFinished();
  // Waits until the file thread has finished; false after `timeoutMs`. The
  // wait ends the moment it finishes, so the end of a transfer waits for
  // nothing but the file's own I/O.
  bool waitFinished(int timeoutMs);

 private:
  std::mutex finishMutex_;
  std::condition_variable finishedChanged_;
};

// Why a file side could not be made.
enum class FileSideFailure {
  None,
  ChunkMemory,  // a --chunk too large for the system or for `ulimit -v`
  HashThread    // the system gives no thread for the SHA-256
};

// A file side with its two chunks and, `withHash`, its hash thread; null,
// with the sentence to print and what failed, when either cannot be had.
std::shared_ptr<FileSide> makeFileSide(int chunkBytes, bool withHash,
                                       QString* error,
                                       FileSideFailure* failure);

}  // namespace tool

#endif  // TANDRY_TOOL_FILESIDE_H
