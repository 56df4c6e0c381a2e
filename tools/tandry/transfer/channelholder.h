// Owns one channel object for the length of a command and gives it back to
// the library at the end, after the stop control has let go of it. The
// object is attached to the stop control before the whole-stream call
// starts, so that a stop that comes at any moment ends the call.
#ifndef TANDRY_TOOL_CHANNELHOLDER_H
#define TANDRY_TOOL_CHANNELHOLDER_H

#include "tandry.h"
#include "transfer/stopcontrol.h"

namespace tool {

class ChannelHolder {
 public:
  ChannelHolder(ITandryFile* channel, StopControl& control)
      : channel_(channel), control_(control) {
    control_.attach(channel_);
  }
  ~ChannelHolder() {
    control_.detach();
    channel_->Release();
  }
  ChannelHolder(const ChannelHolder&) = delete;
  ChannelHolder& operator=(const ChannelHolder&) = delete;

  ITandryFile& operator*() const { return *channel_; }
  ITandryFile* operator->() const { return channel_; }
  ITandryFile* get() const { return channel_; }

 private:
  ITandryFile* channel_;
  StopControl& control_;
};

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELHOLDER_H
