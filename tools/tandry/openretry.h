// The pause of a receiver that looks for a channel not made yet, and its
// wait for a reader of a FIFO given as FILE.
#ifndef TANDRY_TOOL_OPENRETRY_H
#define TANDRY_TOOL_OPENRETRY_H

#include <QtCore/QByteArray>
#include <functional>

namespace tool {

// A look for a channel (an Open with a fresh object) costs some tens of
// microseconds, so looking every millisecond would keep a waiting
// receiver at a few percent of a core. Instead the pause ends when the
// temporary folder changes, where the sender's Create makes the files by
// which the two sides find the channel's segments: the receiver then looks
// every millisecond for a short while, until the channel is complete.
// Without such a change it looks every kOpenRetryQuietMs, for what the
// folder cannot show (files left from an earlier run, a platform without
// such notice).
class OpenRetryPause {
 public:
  // Watches the temporary folder from here on: make it before the first
  // look, so that a channel made in between is not missed.
  OpenRetryPause();
  ~OpenRetryPause();
  OpenRetryPause(const OpenRetryPause&) = delete;
  OpenRetryPause& operator=(const OpenRetryPause&) = delete;

  void wait();

 private:
  int watch_ = -1;  // the folder's change notice; -1 when there is none
  int quickLooks_ = 0;
};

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
