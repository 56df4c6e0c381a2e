// What the reliability tests share beyond tests/support: the helper program
// and skipping where a test cannot run.
#ifndef TANDRY_TESTS_RELIABILITYSUPPORT_H
#define TANDRY_TESTS_RELIABILITYSUPPORT_H

#include <string>
#include <vector>

#include "otheruser.h"

namespace tandry_test {

// The path of the reliability helper program (reliability_helper.cpp).
std::string helperProgram();

// Empty when this machine can run the crash and load tests (Linux), else
// the reason to skip them.
std::string whyNoPosixProcesses();

}  // namespace tandry_test

#endif  // TANDRY_TESTS_RELIABILITYSUPPORT_H
