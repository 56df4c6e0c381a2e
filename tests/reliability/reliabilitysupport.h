// What the reliability tests share beyond tests/support: the helper program,
// running a process as another user, and skipping where a test cannot run.
#ifndef TANDRY_TESTS_RELIABILITYSUPPORT_H
#define TANDRY_TESTS_RELIABILITYSUPPORT_H

#include <string>
#include <vector>

namespace tandry_test {

// The path of the reliability helper program (reliability_helper.cpp).
std::string helperProgram();

// Empty when this machine can run the crash and load tests (Linux), else
// the reason to skip them.
std::string whyNoPosixProcesses();

// A folder that user `nobody` can enter, holding copies of the helper, the
// peer and the shared library, inside a PrivateTempDir made world-writable
// with the sticky bit like /tmp, so that both users meet in one temporary
// directory. Empty reason() when it is ready.
class OtherUser {
 public:
  explicit OtherUser(const std::string& privateTempDir);
  const std::string& reason() const { return reason_; }
  // Program and arguments that run the copied helper as nobody with the
  // shared TMPDIR and the copied library.
  std::string program() const;
  std::vector<std::string> helperArgs(
      const std::vector<std::string>& ops) const;
  // The same with another temporary directory, which nobody must be able to
  // use too.
  std::vector<std::string> helperArgsIn(
      const std::string& tempDir, const std::vector<std::string>& ops) const;
  int uid() const { return uid_; }

 private:
  std::string reason_;
  std::string binDir_;
  std::string tempDir_;
  int uid_ = -1;
  int gid_ = -1;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_RELIABILITYSUPPORT_H
