/*
 * Gives tests the helper's path and a skip reason fixed at compile time.
 */
#include "reliabilitysupport.h"

namespace tandry_test {

std::string helperProgram() { return TANDRY_RELIABILITY_HELPER; }

std::string whyNoPosixProcesses() {
#if defined(__linux__)
  // Any text here would skip SetupTest.
  return std::string();
#else
  return "needs Linux: System V segments, SIGKILL and ipcs";
#endif
}

}  // namespace tandry_test
