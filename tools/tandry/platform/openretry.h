// A receiver's wait for a reader of a FIFO given as FILE. (The wait for a
// channel that is not made yet is the host layer's own.)
#ifndef TANDRY_TOOL_OPENRETRY_H
#define TANDRY_TOOL_OPENRETRY_H

#include <QtCore/QByteArray>
#include <functional>

namespace tool {

#if !defined(_WIN32)
// Opens `path`, a FIFO, for writing once a process has it open for
// reading. A plain open would wait for that reader inside the call, where
// neither a signal nor --timeout can end it with a message that says what
// was waited for; so it looks every kFifoReaderLookMs without waiting,
// until `stopped()` says to give up. Returns a descriptor that blocks as
// usual, or -1 with errno (ECANCELED when stopped).
int openFifoWhenRead(const QByteArray& path,
                     const std::function<bool()>& stopped);
#endif

}  // namespace tool

#endif  // TANDRY_TOOL_OPENRETRY_H
