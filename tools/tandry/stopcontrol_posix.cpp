#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "stopcontrol.h"

namespace tool {

namespace {

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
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
  signal(SIGXFSZ, SIG_DFL);  // ignored by a receiver (filecalls_posix.cpp)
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
    if (number == SIGHUP) control_.request(StopReason::HangUp);
    if (number == SIGQUIT) control_.request(StopReason::Quit);
  }
}

void leaveStopped(StopReason reason, int status) {
  if (reason == StopReason::Quit) {
    // The parent learns that SIGQUIT ended the command, as it would have
    // without the clean-up. A core of a process that has already given its
    // channel back shows nothing of the transfer and may be large, so none
    // is written.
    std::fflush(nullptr);
    const struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(SIGQUIT, SIG_DFL);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    raise(SIGQUIT);  // pending while blocked in this thread
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    status = 128 + SIGQUIT;  // what a shell shows, should it still be here
  }
  std::_Exit(status);
}

}  // namespace tool
