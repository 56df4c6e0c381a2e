/*
 * Backs the replaceable call table with platform.h's two functions.
 */
#include "systemcalls.h"

namespace tandry {

namespace {

constexpr SystemCalls kReal = {&platform::lastErrorCode, &platform::modulePath};

}  // namespace

SystemCalls& systemCalls() {
  // A copy, so replacements leave kReal intact.
  static SystemCalls calls = kReal;
  return calls;
}

const SystemCalls& realSystemCalls() { return kReal; }

}  // namespace tandry
