// Checks that print what failed and count the failures, for the host's
// modes to turn into an exit status.
#ifndef TANDRY_TESTS_MSVC_CHECK_H
#define TANDRY_TESTS_MSVC_CHECK_H

namespace host {

// Prints "FAIL <scope> <what>: got G, want W" unless got == want.
bool expectEqual(const char* scope, const char* what, long long got,
                 long long want);
int failures();

}  // namespace host

#endif  // TANDRY_TESTS_MSVC_CHECK_H
