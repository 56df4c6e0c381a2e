// The command suite, `tandry-bench goals`: the `tandry` command sending a
// file from tmpfs to /dev/null with `tandry send` and `tandry recv`, beside
// cat, pv, socat, openssl, dd, a pipe, a socket pair and a message queue
// moving the same file, and the goals it is held to.
#ifndef TANDRY_BENCH_COMMAND_SUITE_H
#define TANDRY_BENCH_COMMAND_SUITE_H

#include <string>
#include <vector>

namespace bench {

// `args` are the options after "goals".
int commandSuiteMain(const std::vector<std::string>& args);

}  // namespace bench

#endif  // TANDRY_BENCH_COMMAND_SUITE_H
