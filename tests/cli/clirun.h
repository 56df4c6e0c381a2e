// Running the `tandry` program from a test (a Process of the command), and
// the files and texts that its tests look at.
#ifndef TANDRY_TESTS_CLI_CLIRUN_H
#define TANDRY_TESTS_CLI_CLIRUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "testprocess.h"

namespace tandry_test {

// The folder that a Cli runs the command from, where it is not the test's.
struct InFolder {
  std::string path;
};

// The `tandry` program run as a Process, as a user runs it: standard input
// closed at once unless `keepInput` (then open for write() until
// closeInput()).
class Cli : public Process {
 public:
  explicit Cli(const std::vector<std::string>& args, bool keepInput = false);
  // The same from `folder`, as a user runs it from there (names relative
  // to it), on every platform.
  Cli(const std::vector<std::string>& args, const InFolder& folder);
  // Starts `tandry` through a POSIX shell that runs `script` with the
  // command's path as "$0" and `args` as "$@", for what a test cannot set up
  // from here: a limit (`ulimit -f 8; exec "$0" "$@"`), a closed standard
  // stream (`exec "$0" "$@" <&-`), argument bytes that are not UTF-8
  // (`exec "$0" send "$(printf 'k\377')" f`). The script should end in
  // exec, so that kill() reaches the command.
  Cli(const std::string& script, const std::vector<std::string>& args,
      bool keepInput = false);
};

// The program under test.
std::string cliPath();
// Writes `bytes` pattern bytes (tandry_test::fillPattern) to `path`.
void writePatternFile(const std::string& path, std::int64_t bytes,
                      std::uint32_t rngStart);
// The command's messages with the lines that continue one (indented by
// two spaces, wrapped to fit a terminal) joined to it, so that a test
// finds a sentence wherever the wrapping broke it; CR LF read as LF.
std::string joinWrapped(const std::string& text);
// The SHA-256 of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256Hex(const std::string& bytes);
// The file's size, or -1 when it does not exist.
std::int64_t fileSize(const std::string& path);
// Waits until the file holds at least `bytes`; false after `timeoutMs`.
bool waitForFileSize(const std::string& path, std::int64_t bytes,
                     int timeoutMs);

}  // namespace tandry_test

#endif  // TANDRY_TESTS_CLI_CLIRUN_H
