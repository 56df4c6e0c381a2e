#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/console.h"
#include "cli/exitstatus.h"
#include "transfer/stopcontrol.h"

namespace tool {

namespace {

// What the handlers reach. They run on whichever thread the system picks
// and may interrupt the main thread anywhere, so they touch only atomics,
// these bytes composed in advance and calls that are safe in a handler.
// `g_inHandlers` counts the handlers that may hold the control, so that the
// StopSignals never lets it go under one that runs on another thread.
std::atomic<StopControl*> g_control{nullptr};
std::atomic<int> g_inHandlers{0};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The deadline's message for each of the signals' reasons, by its value.
constexpr int kLeaveTexts = static_cast<int>(StopReason::Quit) + 1;
QByteArray g_leaveText[kLeaveTexts];

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : kStopSignals) sigaddset(&set, number);
  return set;
}

StopReason reasonOf(int number) {
  switch (number) {
    case SIGINT:
      return StopReason::Interrupt;
    case SIGTERM:
      return StopReason::Terminate;
    case SIGHUP:
      return StopReason::HangUp;
    default:
      return StopReason::Quit;
  }
}

// The real-time timer of the process: alarm() is this same call, and
// nothing else in the tool uses it.
void setDeadline(long milliseconds) {
  struct itimerval when {};
  when.it_value.tv_sec = milliseconds / 1000;
  when.it_value.tv_usec = (milliseconds % 1000) * 1000;
  setitimer(ITIMER_REAL, &when, nullptr);
}

// Ends the process by SIGQUIT, as it would have ended without the
// clean-up, so that the parent learns it (a shell shows 131). A core of a
// process that has already given its channel back shows nothing of the
// transfer and may be large, so none is written. Safe in a handler.
void endByQuit() {
  const struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  signal(SIGQUIT, SIG_DFL);
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGQUIT);
  raise(SIGQUIT);  // pending until unblocked, where this thread blocks it
  pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

void writeAll(const QByteArray& text) {
  const char* at = text.constData();
  std::size_t left = std::size_t(text.size());
  while (left > 0) {
    const ssize_t put = ::write(STDERR_FILENO, at, left);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    at += put;
    left -= std::size_t(put);
  }
}

void onStopSignal(int number) {
  const int saved = errno;
  ++g_inHandlers;
  StopControl* const control = g_control.load();
  if (control != nullptr && control->requestFromSignal(reasonOf(number)))
    setDeadline(kLeaveAfterStopMs);
  --g_inHandlers;
  errno = saved;
}

// The deadline, as StopControl's own thread keeps it for --timeout, less
// the stop mark: the record may not be attached, and only a call into the
// library could tell. The peer sees this process leave the channel instead.
void onDeadline(int) {
  ++g_inHandlers;
  StopControl* const control = g_control.load();
  if (control == nullptr || control->ended()) {
    --g_inHandlers;
    return;
  }
  const StopReason reason = control->reason();
  // Only a signal sets the deadline, so its reason is a signal's.
  const int text = static_cast<int>(reason);
  if (text < kLeaveTexts) writeAll(g_leaveText[text]);
  // As leaveStopped, without the flush that a handler may not make.
  if (reason == StopReason::Quit) {
    endByQuit();
    _exit(128 + SIGQUIT);
  }
  _exit(kExitStopped);
}

void install(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  // One handler at a time: a second signal waits for the first one's end.
  action.sa_mask = stopSignalSet();
  sigaddset(&action.sa_mask, SIGALRM);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

}  // namespace

void StopSignals::blockInThisThread() {
  const sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StopSignals::unblockStopSignals() {
  const sigset_t set = stopSignalSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void StopSignals::unblockInThisThread() {
  unblockStopSignals();
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);  // ignored by a receiver (filecalls_posix.cpp)
}

StopSignals::StopSignals(StopControl& control) {
  for (const int number : kStopSignals) {
    const StopReason reason = reasonOf(number);
    g_leaveText[static_cast<int>(reason)] =
        errorText(notReturnedMessage(reason));
  }
  g_control = &control;
  install(SIGALRM, onDeadline);
  for (const int number : kStopSignals) install(number, onStopSignal);
  // A signal that came while they were blocked is taken here.
  unblockStopSignals();
}

StopSignals::~StopSignals() {
  // The handlers stay: a signal from here on is taken and changes nothing,
  // as the command has done what it does after a stop.
  g_control = nullptr;
  setDeadline(0);
  while (g_inHandlers.load() != 0) std::this_thread::yield();
}

void leaveStopped(StopReason reason, int status) {
  if (reason == StopReason::Quit) {
    std::fflush(nullptr);
    endByQuit();
    status = 128 + SIGQUIT;  // what a shell shows, should it still be here
  }
  std::_Exit(status);
}

}  // namespace tool
