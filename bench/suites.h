// The two suites of tandry-bench. The library suite, `tandry-bench`: the
// throughput of libtandry's waiting calls beside a reference ring, a pipe
// and the memory's own limit, and the idle cost of a waiting side. The
// command suite, `tandry-bench goals`: the `tandry` command sending a file
// from tmpfs to /dev/null, into and from a pipe, with a digest and into a
// file, beside the file read alone, pv, socat, mbuffer, openssl, cp and dd
// doing the same, its fixed cost, and the goals it is held to. Both return the
// program's exit status: 0 when every way ran, 1 when one failed, 2 for bad
// options.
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
