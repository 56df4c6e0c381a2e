// The two suites of tandry-bench. The library suite, `tandry-bench`: the
// throughput of libtandry beside a pipe, a socket pair, a message queue and
// the memory's own limit. The command suite, `tandry-bench goals`: the
// `tandry` command sending a file from tmpfs to /dev/null with `tandry send`
// and `tandry recv`, beside the file read alone, pv, socat and openssl on the
// same file, and the goals it is held to. Both return the program's exit
// status: 0 when every way ran, 1 when one failed, 2 for bad options.
#ifndef TANDRY_BENCH_SUITES_H
#define TANDRY_BENCH_SUITES_H

#include <string>
#include <vector>

namespace bench {

// `args` are the options after the program's name.
int librarySuiteMain(const std::vector<std::string>& args);
// `args` are the options after "goals".
int commandSuiteMain(const std::vector<std::string>& args);

}  // namespace bench

#endif  // TANDRY_BENCH_SUITES_H
