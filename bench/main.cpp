// tandry-bench: the library suite by default, the command suite as "goals".
//
// The benchmark's process is always the producer; for every run it starts
// its own executable again as the consumer ("consume", "idle-read",
// "idle-write", "file-send" and "file-recv" are those second processes'
// roles).
#include <string>
#include <vector>

#include "command_suite.h"
#include "file_sides.h"
#include "idle.h"
#include "library_suite.h"
#include "transfer.h"

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  const std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
  if (role == "consume") return bench::consumerMain(rest);
  if (role == "idle-read" || role == "idle-write") {
    return bench::idleMain(role, rest);
  }
  if (role == "goals") return bench::commandSuiteMain(rest);
  if (role == "file-send" || role == "file-recv") {
    return bench::fileSideMain(role, rest);
  }
  return bench::librarySuiteMain(
      std::vector<std::string>(argv + 1, argv + argc));
}
