// The file's side of a transfer, on a thread of its own: reading FILE into
// chunks for the sender, writing chunks into FILE for the receiver, each
// with the SHA-256 of the bytes it passed.
#ifndef TANDRY_TOOL_FILESTREAMS_H
#define TANDRY_TOOL_FILESTREAMS_H

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "chunkqueue.h"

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
  QByteArray digest;  // set once the thread has finished well
  QString error;      // the I/O error, read after `finished`
  // The written file is synced to its disc before it is closed, so that a
  // rename that follows never puts an incomplete file in FILE's place.
  bool syncAtEnd = false;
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

// A file side with its two chunks; null, with the sentence to print, when
// the memory for them cannot be had (a --chunk too large for the system or
// for `ulimit -v`).
std::shared_ptr<FileSide> makeFileSide(int chunkBytes, bool withHash,
                                       QString* error);

// Opens FILE ("-": standard input) for reading. On failure returns false
// with the reason.
bool openInput(QFile& file, const QString& name, QString* error);
// Where a receiver writes. A regular FILE (or one not there yet) is
// written as FILE.part beside it and takes FILE's place only once the
// whole stream has arrived, so that a failed transfer leaves FILE as it
// was. Standard output, a device (a USB stick) and a FIFO are written in
// place: nothing can be renamed over them.
struct OutputPlan {
  QString target;    // FILE, after a symbolic link at FILE; "-" for stdout
  QString partName;  // empty when written in place
};

// Opens FILE ("-": standard output) for writing. A FILE.part that an
// earlier transfer of this user left is started anew; anything else at
// that name is refused. On failure returns false with the reason.
bool openOutput(QFile& file, const QString& name, OutputPlan* plan,
                QString* error);
// Puts the finished part in FILE's place (nothing to do when written in
// place); false with the reason when the rename fails.
bool commitOutput(const OutputPlan& plan, QString* error);

// The sender takes a shared lock on the file it reads, and a receiver asked
// to write that very file finds it locked: the kernel compares the files
// (device and inode), whatever names the two sides gave. True when another
// process holds a lock on `name`.
bool lockedByAnotherProcess(const QString& name);
void lockSharedWhileReading(QFile& file);

// Fills chunks from the file until its end or `limit` bytes (-1: no limit);
// the last chunk carries `last` and, after a read error, the error.
std::thread startReading(std::shared_ptr<FileSide> side, std::int64_t limit);
// Writes filled chunks into the file until one carries `last`, then closes
// it; on a write error sets `failed` and cancels the queue.
std::thread startWriting(std::shared_ptr<FileSide> side);

}  // namespace tool

#endif  // TANDRY_TOOL_FILESTREAMS_H
