// Stopping a transfer. Who asked the transfer to stop, and the one place
// that stops it on the tool's behalf. A signal or the timeout arrives while
// the main thread is inside the library's whole-stream call;
// TandryStreamStop, a single atomic store that any thread and a signal
// handler may make, ends that call, and the call sets the stop mark for the
// other side.
//
// StopSignals turns Ctrl-C, SIGTERM, SIGHUP and SIGQUIT (on Windows the
// console's Ctrl-C, Ctrl-Break and close events) into a stop request. A
// closed terminal or a dropped remote session sends SIGHUP: it ends the
// transfer as SIGTERM does, so that the peer is told and the channel's
// objects in the system go. SIGQUIT (Ctrl-\) gets the same clean-up, and
// then the process ends by that signal, as a user who asked for it expects.
// On Unix a handler takes the signal and does only what is safe there
// (requestFromSignal, and a timer for the deadline); the process has no
// thread that waits for signals, since a second thread costs a short
// transfer more than its whole handshake (its start, the wait for it at the
// end, and the other processor that every unmapping must then reach).
// Windows runs its console handler on a thread of its own. The backends are
// stopcontrol_posix.cpp and stopcontrol_win.cpp.
#ifndef TANDRY_TOOL_STOPCONTROL_H
#define TANDRY_TOOL_STOPCONTROL_H

#include <QtCore/QString>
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
  // The part of request that a signal handler may do, and request's own
  // first step: records the first reason and stops the transfer, and says
  // whether this call recorded it. The deadline is the caller's to start.
  bool requestFromSignal(StopReason reason);
  StopReason reason() const;
  bool requested() const { return reason() != StopReason::None; }
  // True once the command has ended (the destructor has begun): a deadline
  // that comes later leaves nothing to cut short.
  bool ended() const { return ended_.load(); }

 private:
  void leaveUnlessEnded();

  std::mutex mutex_;
  // Read by signal handlers, which take no lock: `inHandlers_` counts the
  // handlers that may hold the pointer, and detach waits for them.
  std::atomic<ITandryFile*> channel_{nullptr};
  std::atomic<int> inHandlers_{0};
  std::atomic<int> reason_{0};
  std::condition_variable endedWake_;
  std::atomic<bool> ended_{false};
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

// The message with which the deadline leaves: a call into the library did
// not return after the stop.
QString notReturnedMessage(StopReason reason);

class StopSignals {
 public:
  // Blocks the signals in the calling thread; threads started after it
  // inherit the mask. Call first thing in main, before any thread exists,
  // so that a signal that comes before the StopSignals waits for it.
  static void blockInThisThread();
  // Undoes blockInThisThread, for a command that takes no stop of its own
  // (`list`): the signals end it as they end any program.
  static void unblockStopSignals();
  // The same for a child process between fork and exec, which also gets
  // back the default actions that the tool changed.
  static void unblockInThisThread();

  // Takes the signals for `control` from here on, one that came before
  // included. One at a time in a process.
  explicit StopSignals(StopControl& control);
  // Later signals change nothing.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
};

}  // namespace tool

#endif  // TANDRY_TOOL_STOPCONTROL_H
