#include <windows.h>

#include <cstdlib>

#include "transfer/stopcontrol.h"

namespace tool {

namespace {

// The console runs its handler on a thread of its own, so the handler may
// call into the library like any other thread.
StopControl* g_control = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
  if (g_control == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
      g_control->request(StopReason::Interrupt);
      return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      g_control->request(StopReason::Terminate);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void StopSignals::blockInThisThread() {}

void StopSignals::unblockStopSignals() {}

void StopSignals::unblockInThisThread() {}

StopSignals::StopSignals(StopControl& control) {
  g_control = &control;
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignals::~StopSignals() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  g_control = nullptr;
}

void leaveStopped(StopReason reason, int status) {
  (void)reason;
  std::_Exit(status);
}

}  // namespace tool
