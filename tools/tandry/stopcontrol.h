// Stopping a transfer. Who asked the transfer to stop, and the one place
// that stops it on the tool's behalf. A signal or the timeout arrives on a
// thread of its own while the main thread is inside the library's
// whole-stream call; TandryStreamStop, which any thread may call, ends that
// call, and the call sets the stop mark for the other side.
//
// StopSignals turns Ctrl-C, SIGTERM, SIGHUP and SIGQUIT (on Windows the
// console's Ctrl-C, Ctrl-Break and close events) into a stop request. A
// closed terminal or a dropped remote session sends SIGHUP: it ends the
// transfer as SIGTERM does, so that the peer is told and the channel's
// objects in the system go. SIGQUIT (Ctrl-\) gets the same clean-up, and
// then the process ends by that signal, as a user who asked for it expects. The
// signals are never handled inside a signal handler: they stay blocked in every
// thread and one thread of the tool's own waits for them, so that it may call
// into the library. Its backends are stopcontrol_posix.cpp and
// stopcontrol_win.cpp.
#ifndef TANDRY_TOOL_STOPCONTROL_H
#define TANDRY_TOOL_STOPCONTROL_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class ITandryFile;

namespace tool {

// ReceiverGone: the receiver left the channel (or was killed) before it
// confirmed every byte, so nobody empties the ring any more. SenderGone:
// the sender was killed, since it left without the end mark that its
// release sets.
enum class StopReason {
  None,
  Interrupt,
  Terminate,
  HangUp,
  Quit,
  Timeout,
  ReceiverGone,
  SenderGone
};

// How long the command may take to end after a signal or --timeout before
// it leaves without waiting for a library call that did not return (a
// lock that another process of the user holds, for instance).
constexpr int kLeaveAfterStopMs = 1500;

class StopControl {
 public:
  StopControl() = default;
  // The command has ended: a pending deadline to leave is called off. After
  // SIGQUIT the process then ends by that signal (see leaveStopped).
  ~StopControl();
  StopControl(const StopControl&) = delete;
  StopControl& operator=(const StopControl&) = delete;

  // The channel that a stop request applies to. A request that came before
  // the channel was attached is applied on attaching.
  void attach(ITandryFile* channel);
  // Called before the channel is released, so that no other thread calls
  // into an object that is gone.
  void detach();
  // Records the first reason and stops the transfer; later calls change
  // nothing. Safe from any thread, never from a signal handler. A signal or
  // the timeout also starts the deadline after which the process leaves
  // with status 3 whatever the main thread is waiting in.
  void request(StopReason reason);
  StopReason reason() const;
  bool requested() const { return reason() != StopReason::None; }

 private:
  void leaveUnlessEnded();

  std::mutex mutex_;
  ITandryFile* channel_ = nullptr;
  std::atomic<int> reason_{0};
  std::condition_variable ended_;
  bool hasEnded_ = false;
  std::thread deadline_;
};

// The sentence that says why the tool stopped, e.g. "interrupted (SIGINT)".
const char* describe(StopReason reason);

// Whether the reason is a signal or --timeout, after which the process
// leaves by a deadline should a call not return.
bool stoppedFromOutside(StopReason reason);

// Ends the process after a stop whose clean-up is done or given up: by
// SIGQUIT itself after SIGQUIT (a shell then shows status 131), else with
// status `status`. Never returns.
[[noreturn]] void leaveStopped(StopReason reason, int status);

class StopSignals {
 public:
  // Blocks the signals in the calling thread; threads started after it
  // inherit the mask. Call first thing in main, before any thread exists.
  static void blockInThisThread();
  // Undoes blockInThisThread, for a child process between fork and exec.
  static void unblockInThisThread();

  explicit StopSignals(StopControl& control);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  void watch();

  StopControl& control_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace tool

#endif  // TANDRY_TOOL_STOPCONTROL_H
