// Running a test's program as another user (nobody, through setpriv, while
// the suite runs as root). That user may not reach the build at all (a
// checkout under /root is mode 0700), so the programs and the shared
// library are copied into a fresh folder that every user can enter, and the
// test's private temporary directory is opened to all like /tmp, so that
// both users meet there.
#ifndef TANDRY_TESTS_OTHERUSER_H
#define TANDRY_TESTS_OTHERUSER_H

#include <string>
#include <vector>

namespace tandry_test {

class OtherUser {
 public:
  // Copies `programs` (paths of the build's programs) and the shared
  // library for user nobody, and makes `tempDir` world-writable with the
  // sticky bit. Empty reason() when it is ready.
  OtherUser(const std::string& tempDir,
            const std::vector<std::string>& programs);
  // Removes the copies.
  ~OtherUser();
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  const std::string& reason() const { return reason_; }
  int uid() const { return uid_; }
  // The program that switches user; the arguments below go with it.
  std::string program() const;
  // Runs the copy of the first program with `ops` as nobody, with the
  // shared TMPDIR (or `tempDir`) and the copied library.
  std::vector<std::string> helperArgs(
      const std::vector<std::string>& ops) const;
  std::vector<std::string> helperArgsIn(
      const std::string& tempDir, const std::vector<std::string>& ops) const;
  // Runs any `command` (a program and its arguments) as nobody, with the
  // shared TMPDIR: what another user does in a shared folder, such as
  // planting a link or a FIFO where a file is about to be written.
  std::vector<std::string> commandArgs(
      const std::vector<std::string>& command) const;

 private:
  std::string reason_;
  std::string binDir_;
  std::string firstProgram_;
  std::string tempDir_;
  int uid_ = -1;
  int gid_ = -1;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_OTHERUSER_H
