#include "transfer/stopcontrol.h"

#include <QtCore/QString>
#include <chrono>

#include "cli/console.h"
#include "cli/exitstatus.h"
#include "tandry_host.h"
#include "transfer/threadstart.h"

namespace tool {

StopControl::~StopControl() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
  }
  endedWake_.notify_all();
  if (deadline_.joinable()) deadline_.join();
  // Everything the command does after a stop is done by now, its last line
  // printed and its channel given back.
  if (reason() == StopReason::Quit)
    leaveStopped(StopReason::Quit, kExitStopped);
}

void StopControl::leaveUnlessEnded() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (endedWake_.wait_for(lock, std::chrono::milliseconds(kLeaveAfterStopMs),
                          [this] { return ended_.load(); })) {
    return;
  }
  // The call that did not return cannot set the stop mark itself: it is set
  // here, a single store into the record, so that the other side ends; what
  // is left of this process (its attachments) goes with it. Where the
  // object holds no channel yet there is no record to mark.
  ITandryFile* const channel = channel_.load();
#if defined(_WIN32)
  if (channel != nullptr) channel->Stop();
#else
  if (channel != nullptr && TandryPeerCount(channel) > 0) channel->Stop();
#endif
  printError(notReturnedMessage(reason()));
  leaveStopped(reason(), kExitStopped);
}

void StopControl::attach(ITandryFile* channel) {
  std::lock_guard<std::mutex> guard(mutex_);
  channel_ = channel;
  // After the store: a signal handler that recorded its reason before it
  // finds the channel here, or finds it itself.
  if (channel != nullptr && requested()) TandryStreamStop(channel);
}

void StopControl::detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  channel_ = nullptr;
  // A handler on another thread may still be stopping the channel that
  // goes; one on this thread has run to its end already.
  while (inHandlers_.load() != 0) std::this_thread::yield();
}

bool StopControl::requestFromSignal(StopReason reason) {
  int none = 0;
  if (!reason_.compare_exchange_strong(none, static_cast<int>(reason)))
    return false;
  ++inHandlers_;
  ITandryFile* const channel = channel_.load();
  if (channel != nullptr) TandryStreamStop(channel);
  --inHandlers_;
  return true;
}

void StopControl::request(StopReason reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!requestFromSignal(reason)) return;
  if (stoppedFromOutside(reason)) {
    // The deadline is only a guard against a call that never returns; a
    // system that gives no thread for it (`ulimit -v`) still has the stop,
    // which ends the call within milliseconds.
    QString why;
    startThread(
        &deadline_, [this] { leaveUnlessEnded(); }, &why);
  }
}

StopReason StopControl::reason() const {
  return static_cast<StopReason>(reason_.load());
}

QString notReturnedMessage(StopReason reason) {
  return QStringLiteral(
             "%1: a call into the library did not return after the stop; "
             "leaving without giving the channel back")
      .arg(QLatin1String(describe(reason)));
}

const char* describe(StopReason reason) {
  switch (reason) {
    case StopReason::Interrupt:
      return "interrupted (SIGINT)";
    case StopReason::Terminate:
      return "terminated (SIGTERM)";
    case StopReason::HangUp:
      return "hung up (SIGHUP): the terminal or the session closed";
    case StopReason::Quit:
      return "quit (SIGQUIT)";
    case StopReason::Timeout:
      return "no progress within --timeout";
    case StopReason::ReceiverGone:
      return "the receiver is gone: it left the channel or was killed before "
             "it confirmed every byte";
    case StopReason::SenderGone:
      return "the sender is gone: it was killed, or left without ending the "
             "stream";
    case StopReason::None:
      break;
  }
  return "not stopped";
}

bool stoppedFromOutside(StopReason reason) {
  switch (reason) {
    case StopReason::Interrupt:
    case StopReason::Terminate:
    case StopReason::HangUp:
    case StopReason::Quit:
    case StopReason::Timeout:
      return true;
    case StopReason::ReceiverGone:
    case StopReason::SenderGone:
    case StopReason::None:
      break;
  }
  return false;
}

}  // namespace tool
