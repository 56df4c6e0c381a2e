/*
 * Has the child call StopSignals::unblockInThisThread before its program starts, through the hook
 * that the Qt version in use offers.
 */
#include "commands/childprocess.h"

#include "transfer/stopcontrol.h"

namespace tool {

ChildProcess::ChildProcess() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0) && !defined(_WIN32)
  setChildProcessModifier([] { StopSignals::unblockInThisThread(); });
#endif
}

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
void ChildProcess::setupChildProcess() { StopSignals::unblockInThisThread(); }
#endif

}  // namespace tool
