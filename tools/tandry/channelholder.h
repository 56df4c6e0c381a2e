// Owns one channel object for the length of a command and gives it back to
// the library at the end, after the stop control has let go of it.
#ifndef TANDRY_TOOL_CHANNELHOLDER_H
#define TANDRY_TOOL_CHANNELHOLDER_H

#include "stopcontrol.h"
#include "tandry.h"

namespace tool {

class ChannelHolder {
 public:
  // With `stopOnRelease` the stop mark is set before the object goes back,
  // whatever ended the command: a receiver uses it so that its sender never
  // waits on a ring that nobody empties any more.
  ChannelHolder(ITandryFile* channel, StopControl& control,
                bool stopOnRelease = false)
      : channel_(channel), control_(control), stopOnRelease_(stopOnRelease) {
    control_.attach(channel_);
  }
  ~ChannelHolder() {
    control_.detach();
    if (stopOnRelease_) channel_->Stop();
    channel_->Release();
  }
  ChannelHolder(const ChannelHolder&) = delete;
  ChannelHolder& operator=(const ChannelHolder&) = delete;

  ITandryFile& operator*() const { return *channel_; }
  ITandryFile* operator->() const { return channel_; }

 private:
  ITandryFile* channel_;
  StopControl& control_;
  bool stopOnRelease_;
};

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELHOLDER_H
