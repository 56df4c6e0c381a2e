// Helpers shared by the test suites: keys unique to a run, a private
// temporary directory, the log's location, the peer program and the test
// pattern; second processes are testprocess.h's, included here for every suite.
#ifndef TANDRY_TESTS_TESTSUPPORT_H
#define TANDRY_TESTS_TESTSUPPORT_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testprocess.h"

namespace tandry_test {

// AddressSanitizer reserves terabytes of address space at start, so a
// program built with it cannot run under a limit of it (ulimit -v).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kBuiltWithAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kBuiltWithAddressSanitizer = true;
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif
#else
constexpr bool kBuiltWithAddressSanitizer = false;
#endif

// A channel key that no other test, run or machine user picks: the tag, the
// process id, a counter and a random part.
std::string uniqueKey(const std::string& tag);

// Creates a fresh folder, points TMPDIR at it for this process and the
// processes it starts, and on destruction restores TMPDIR and removes the
// folder with everything in it. The log and Qt's key files land there.
class PrivateTempDir {
 public:
  PrivateTempDir();
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  const std::string& path() const { return path_; }
  // The first and second log files of the shared library in this folder.
  std::string firstLog() const;
  std::string secondLog() const;

 private:
  std::string path_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
  std::vector<std::string> oldWindowsTemp_;
  std::vector<bool> oldWindowsTempSet_;
};

// Whole file as bytes; empty when it does not exist.
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Lines of a log file without their line feeds.
std::vector<std::string> readLines(const std::string& path);

// Polls `condition` every few milliseconds until it holds; false once
// `timeoutMs` passed without. For a state that another process or thread
// reaches, looked at where it shows (a count in the record, a file, a
// callback's count), instead of a guess at how long it takes.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// The peer program that the tests start as the other end of a channel, and
// as every other process they need (support/peer.cpp).
std::string peerProgram();

// Empty when this machine can run the tests of crashed peers and of many
// processes (Linux: System V segments, SIGKILL and ipcs), else the reason to
// skip them.
std::string whyNoPosixProcesses();

// Bytes of a deterministic stream: byte i of the stream numbered `patternId`.
void fillPattern(char* out, std::int64_t offset, std::int64_t count,
                 std::uint32_t patternId);
// Index of the first byte that differs from the pattern, or -1.
std::int64_t checkPattern(const char* data, std::int64_t offset,
                          std::int64_t count, std::uint32_t patternId);

}  // namespace tandry_test

#endif  // TANDRY_TESTS_TESTSUPPORT_H
