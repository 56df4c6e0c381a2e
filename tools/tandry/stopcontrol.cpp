#include "stopcontrol.h"

#include "tandry.h"

namespace tool {

void StopControl::attach(ITandryFile* channel) {
  std::lock_guard<std::mutex> guard(mutex_);
  channel_ = channel;
  if (channel_ != nullptr && requested()) channel_->Stop();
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
  if (channel_ != nullptr) channel_->Stop();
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
    case StopReason::Timeout:
      return "no progress within --timeout";
    case StopReason::PeerGone:
      return "the receiver left the channel before it took every byte";
    case StopReason::None:
      break;
  }
  return "not stopped";
}

}  // namespace tool
