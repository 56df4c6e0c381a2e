// The suite's binary as its own second process: a sender or a receiver of
// the host layer, run as `tandry_host_test --helper MODE ARGS...`. It prints
// "started" once its call is under way and "status=S bytes=B" at its end.
//
//   send-file KEY RING FILE        TandrySendFd from FILE
//   send-pattern KEY RING TOTAL    TandrySendCallback of the test pattern
//   send-stall KEY RING TOTAL      as send-pattern, then blocks for ever in
//                                  its read, so that a test can kill it
//   recv-file KEY FILE             TandryReceiveFd into FILE
//   recv-pattern KEY               TandryReceiveCallback, checking the
//                                  pattern; adds " bad=OFFSET" (-1: none)
//   recv-stall KEY TOTAL           takes TOTAL bytes, then blocks for ever
//                                  in its write
//   recv-confirm-stall KEY         as recv-pattern, but its confirm hook
//                                  prints "confirming" and blocks for ever
//   recv-closed-pipe KEY           TandryReceiveFd into a pipe whose read
//                                  end is closed, SIGPIPE at its default;
//                                  adds " error=ERRNO"
//   send-linger KEY RING TOTAL MS  as send-pattern, then, without Release,
//   recv-linger KEY MS             as recv-pattern: prints its status and
//                                  stays MS milliseconds before it exits
//   send-loop KEY RING TOTAL N     N streams back to back on KEY, each with a
//   recv-loop KEY N                fresh object and Release: stream i holds
//                                  TOTAL + i bytes of pattern i + 1; one
//                                  line "stream=i status=S bytes=B" each
//                                  (the receiver adds " bad=OFFSET")
#ifndef TANDRY_TESTS_HOSTHELPER_H
#define TANDRY_TESTS_HOSTHELPER_H

#include <string>
#include <vector>

namespace tandry_host_test {

// The path of this binary, for starting it as a helper.
std::string selfProgram();
void setSelfProgram(const std::string& path);

int runHelper(const std::vector<std::string>& args);

// The test pattern through the callbacks, shared by helper and tests.
struct PatternSource {
  unsigned id = 7;  // the pattern's number
  long long total = 0;
  long long done = 0;
  long long stallAt = -1;  // blocks for ever once this many bytes went out
  static int read(void* self, char* buffer, int capacity);
};

struct PatternSink {
  unsigned id = 7;
  long long done = 0;
  long long bad = -1;
  long long stallAt = -1;
  static int write(void* self, const char* data, int count);
};

}  // namespace tandry_host_test

#endif  // TANDRY_TESTS_HOSTHELPER_H
