// Turns Ctrl-C and SIGTERM (on Windows the console's Ctrl-C, Ctrl-Break and
// close events) into a stop request. The signals are never handled inside a
// signal handler: they stay blocked in every thread and one thread of the
// tool's own waits for them, so that it may call into the library.
#ifndef TANDRY_TOOL_STOPSIGNALS_H
#define TANDRY_TOOL_STOPSIGNALS_H

#include <atomic>
#include <thread>

#include "stopcontrol.h"

namespace tool {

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

#endif  // TANDRY_TOOL_STOPSIGNALS_H
