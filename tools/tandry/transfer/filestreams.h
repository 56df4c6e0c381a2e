// Starting the file's side of a transfer on a thread of its own: reading
// FILE into chunks for the sender (inputreader), writing chunks into FILE
// for the receiver (outputwriter), each with the SHA-256 of the bytes it
// passed. What the threads share is fileside.h's; where the receiver writes
// is outputplace's; the system's calls on files are filecalls'.
#ifndef TANDRY_TOOL_FILESTREAMS_H
#define TANDRY_TOOL_FILESTREAMS_H

#include <QtCore/QFile>
#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <thread>

#include "transfer/fileside.h"

namespace tool {

// Opens FILE ("-": standard input) for reading. On failure returns false
// with the reason; a standard input that was closed when the process
// started says so (its descriptor would be another file's by now).
bool openInput(QFile& file, const QString& name, QString* error);
// Fills chunks from the file until its end or `limit` bytes (-1: no limit);
// the last chunk carries `last` and, after a read error, the error. False,
// with the sentence to print, when the system gives no thread for it.
bool startReading(std::shared_ptr<FileSide> side, std::int64_t limit,
                  std::thread* thread, QString* error);
// Writes filled chunks into the file until one carries `last`, then closes
// it; on a write error sets `failed` and cancels the queue. False, with the
// sentence to print, when the system gives no thread for it.
bool startWriting(std::shared_ptr<FileSide> side, std::thread* thread,
                  QString* error);

// Ends the file thread, if one runs: cancels the queue and joins the thread
// once it has finished. A thread blocked on a file that gives or takes
// nothing (a quiet pipe, a FIFO whose reader stopped) cannot be joined; it
// holds its own share of the side and ends with the process.
void endFileThread(FileSide& side, std::thread& thread);

}  // namespace tool

#endif  // TANDRY_TOOL_FILESTREAMS_H
