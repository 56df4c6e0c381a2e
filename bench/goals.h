// The goals of the `tandry` command: sending a file from tmpfs to /dev/null
// with `tandry send` and `tandry recv`, beside a pipe, a socket pair and a
// message queue moving the same file the same way.
#ifndef TANDRY_BENCH_GOALS_H
#define TANDRY_BENCH_GOALS_H

#include <string>
#include <vector>

namespace bench {

int goalsMain(const std::vector<std::string>& args);

// The sides of the comparison transfers ("file-send", "file-recv"), each run as
// a process of its own so that its CPU and memory can be measured alone.
int goalsRoleMain(const std::string& role,
                  const std::vector<std::string>& args);

}  // namespace bench

#endif  // TANDRY_BENCH_GOALS_H
