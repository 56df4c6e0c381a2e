/*
 * Compares numbers and reports mismatches through hostio's print functions; the count only grows,
 * so one failure stays visible in failures() until exit.
 */
#include "check.h"

#include "hostio.h"

namespace {
int gFailures = 0;
}

namespace host {

bool expectEqual(const char* scope, const char* what, long long got,
                 long long want) {
  if (got == want) return true;
  ++gFailures;
  print("FAIL ");
  print(scope);
  print(" ");
  print(what);
  print(": got ");
  printNumber(got);
  print(", want ");
  printNumber(want);
  print("\n");
  return false;
}

int failures() { return gFailures; }

}  // namespace host
