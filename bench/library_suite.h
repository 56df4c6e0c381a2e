// The library suite, `tandry-bench`: the throughput of libtandry beside a
// pipe, a socket pair, a message queue and the memory's own limit, in one
// run.
#ifndef TANDRY_BENCH_LIBRARY_SUITE_H
#define TANDRY_BENCH_LIBRARY_SUITE_H

#include <string>
#include <vector>

namespace bench {

// `args` are the options after the program's name.
int librarySuiteMain(const std::vector<std::string>& args);

}  // namespace bench

#endif  // TANDRY_BENCH_LIBRARY_SUITE_H
