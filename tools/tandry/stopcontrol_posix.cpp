#include <pthread.h>
#include <signal.h>

#include "stopcontrol.h"

namespace tool {

namespace {

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void StopSignals::blockInThisThread() {
  const sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::unblockInThisThread() {
  const sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_DFL);
}

StopSignals::StopSignals(StopControl& control)
    : control_(control), thread_([this] { watch(); }) {}

StopSignals::~StopSignals() {
  // The thread waits without a timeout, so the end of the command does not
  // wait for one either: a signal sent to that thread alone wakes it, and
  // it sees the quit flag before it takes the signal for a stop.
  quit_ = true;
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void StopSignals::watch() {
  const sigset_t set = stopSignalSet();
  for (;;) {
    int number = 0;
    if (sigwait(&set, &number) != 0) continue;
    if (quit_) return;
    if (number == SIGINT) control_.request(StopReason::Interrupt);
    if (number == SIGTERM) control_.request(StopReason::Terminate);
  }
}

}  // namespace tool
