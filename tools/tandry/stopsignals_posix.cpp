/*
 * Waits for SIGINT and SIGTERM on a thread of its own and passes them on as stop requests. That
 * thread inherits its creator's mask, so blockInThisThread must run before the constructor.
 */
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include "stopsignals.h"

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
  // An ignored SIGPIPE would survive exec, so the child gets the default action back.
  signal(SIGPIPE, SIG_DFL);
}

// thread_ is declared last, so control_ and quit_ are initialised before watch() reads them.
StopSignals::StopSignals(StopControl& control)
    : control_(control), thread_([this] { watch(); }) {}

StopSignals::~StopSignals() {
  quit_ = true;
  thread_.join();
}

void StopSignals::watch() {
  const sigset_t set = stopSignalSet();
  // A short timeout lets the destructor end the thread without sending it
  // a signal of its own.
  const timespec wait = {0, 100 * 1000 * 1000};
  while (!quit_) {
    const int number = sigtimedwait(&set, nullptr, &wait);
    if (number == SIGINT) control_.request(StopReason::Interrupt);
    if (number == SIGTERM) control_.request(StopReason::Terminate);
  }
}

}  // namespace tool
