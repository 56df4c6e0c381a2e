// Who asked the transfer to stop, and the one place that sets the stop mark
// on the tool's behalf. A signal or the timeout arrives on a thread of its
// own while the main thread may be inside a waiting library call; setting
// the stop mark is what ends that wait, and it is a single store that the
// library allows from any thread.
#ifndef TANDRY_TOOL_STOPCONTROL_H
#define TANDRY_TOOL_STOPCONTROL_H

#include <atomic>
#include <mutex>

class ITandryFile;

namespace tool {

// PeerGone: the receiver released the channel (its release sets the end
// mark) without setting the stop mark, so nobody empties the ring any more.
enum class StopReason { None, Interrupt, Terminate, Timeout, PeerGone };

class StopControl {
 public:
  // The channel that a stop request applies to. A request that came before
  // the channel was attached is applied on attaching.
  void attach(ITandryFile* channel);
  // Called before the channel is released, so that no other thread calls
  // into an object that is gone.
  void detach();
  // Records the first reason and sets the stop mark; later calls change
  // nothing. Safe from any thread, never from a signal handler.
  void request(StopReason reason);
  StopReason reason() const;
  bool requested() const { return reason() != StopReason::None; }

 private:
  std::mutex mutex_;
  ITandryFile* channel_ = nullptr;
  std::atomic<int> reason_{0};
};

// The sentence that says why the tool stopped, e.g. "interrupted (SIGINT)".
const char* describe(StopReason reason);

}  // namespace tool

#endif  // TANDRY_TOOL_STOPCONTROL_H
