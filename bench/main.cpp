// tandry-bench: the library suite by default, the command suite as "goals".
//
// Every way a run measures is one or two processes of their own: the
// command suite's are the programs it compares, the library suite's are
// this executable started again ("stream-send" and "stream-recv", and
// "idle-read" and "idle-write" for the idle cost).
#include <string>
#include <vector>

#include "idle.h"
#include "stream.h"
#include "suites.h"

int main(int argc, char** argv) {
  const std::string role = argc > 1 ? argv[1] : "";
  const std::vector<std::string> rest(argv + (argc > 1 ? 2 : 1), argv + argc);
  if (role == "stream-send" || role == "stream-recv") {
    return bench::streamSideMain(role, rest);
  }
  if (role == "idle-read" || role == "idle-write") {
    return bench::idleMain(role, rest);
  }
  if (role == "goals") return bench::commandSuiteMain(rest);
  return bench::librarySuiteMain(
      std::vector<std::string>(argv + 1, argv + argc));
}
