#include "stopcontrol.h"

#include <QtCore/QString>
#include <chrono>

#include "console.h"
#include "exitstatus.h"
#include "tandry_host.h"

namespace tool {

StopControl::~StopControl() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    hasEnded_ = true;
  }
  ended_.notify_all();
  if (deadline_.joinable()) deadline_.join();
  // Everything the command does after a stop is done by now, its last line
  // printed and its channel given back.
  if (reason() == StopReason::Quit)
    leaveStopped(StopReason::Quit, kExitStopped);
}

void StopControl::leaveUnlessEnded() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_.wait_for(lock, std::chrono::milliseconds(kLeaveAfterStopMs),
                      [this] { return hasEnded_; })) {
    return;
  }
  // The call that did not return cannot set the stop mark itself: it is set
  // here, a single store into the record, so that the other side ends; what
  // is left of this process (its attachments) goes with it. Where the
  // object holds no channel yet there is no record to mark.
#if defined(_WIN32)
  if (channel_ != nullptr) channel_->Stop();
#else
  if (channel_ != nullptr && TandryPeerCount(channel_) > 0) channel_->Stop();
#endif
  printError(QStringLiteral("%1: a call into the library did not return "
                            "after the stop; leaving without giving the "
                            "channel back")
                 .arg(QLatin1String(describe(reason()))));
  leaveStopped(reason(), kExitStopped);
}

void StopControl::attach(ITandryFile* channel) {
  std::lock_guard<std::mutex> guard(mutex_);
  channel_ = channel;
  if (channel_ != nullptr && requested()) TandryStreamStop(channel_);
}

void StopControl::detach() {
  std::lock_guard<std::mutex> guard(mutex_);
  channel_ = nullptr;
}

void StopControl::request(StopReason reason) {
  std::lock_guard<std::mutex> guard(mutex_);
  int none = 0;
  if (!reason_.compare_exchange_strong(none, static_cast<int>(reason))) {
    return;
  }
  if (channel_ != nullptr) TandryStreamStop(channel_);
  if (stoppedFromOutside(reason)) {
    deadline_ = std::thread([this] { leaveUnlessEnded(); });
  }
}

StopReason StopControl::reason() const {
  return static_cast<StopReason>(reason_.load());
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
