// Moving one chunk through the channel in either wait mode, and the pause
// of the tool's own waiting loops.
#ifndef TANDRY_TOOL_CHANNELIO_H
#define TANDRY_TOOL_CHANNELIO_H

#include <cstdint>

#include "monitor.h"
#include "options.h"
#include "stopcontrol.h"

class ITandryFile;

namespace tool {

// The pause between two looks at a channel on which nothing moved: the
// library's 20 ms in the library mode. In the polling mode the other side
// usually needs only the time of one chunk's copy (well under a
// millisecond), so the first looks only give up the processor, then the
// pause doubles from a few microseconds up to 20 ms while nothing moves.
// A transfer in flight thus sees its bytes almost at once, and an idle side
// soon sleeps as long as the library's own wait.
class Pause {
 public:
  explicit Pause(WaitMode mode) : mode_(mode) {}
  void reset() { step_ = 0; }
  void wait();

 private:
  WaitMode mode_;
  int step_ = 0;
};

// Writes `count` bytes into the channel and counts them on the monitor.
// Returns the bytes known to be written: `count`, or fewer once the stop
// mark (set by either side) ended the write.
int sendBytes(ITandryFile& channel, const char* data, int count, WaitMode mode,
              Monitor& monitor, StopControl& control);

// Reads at most `count` bytes, never waiting on an empty ring: a waiting
// read on an empty ring could end only with new bytes or the stop mark,
// and the sender may have finished already. Returns the bytes read, 0 when
// the ring was empty, or -1 when a waiting read saw the stop mark.
int receiveBytes(ITandryFile& channel, char* data, int count, WaitMode mode);

// The processes attached to the channel's ring segment, this one included:
// 1 once every peer is gone, more while another process holds the channel.
// -1 where the platform cannot tell (Windows), and then every decision that
// rests on it falls back to the marks alone.
int attachedProcesses(ITandryFile& channel);

// What a receiver stores as the announced size once it holds exactly
// `size` bytes: its bitwise complement, negative for every size that a
// sender announces, so no sender and no process that only opens the channel
// can leave it there by accident. -1 (nothing announced) answers the empty
// stream, which every receiver holds whole.
constexpr std::int64_t confirmationOf(std::int64_t size) { return ~size; }

// A lower bound of the ring's capacity, known to the receiver only through
// the free and the held bytes. A read of at most this many bytes can be
// satisfied before the end mark.
int ringCapacityAtLeast(ITandryFile& channel);

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELIO_H
