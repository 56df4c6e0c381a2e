// One measured stream: the benchmark's process produces, a second process
// started for the run consumes, and both report the CPU they used.
#ifndef TANDRY_BENCH_TRANSFER_H
#define TANDRY_BENCH_TRANSFER_H

#include <string>
#include <vector>

#include "bench_common.h"

namespace bench {

struct RunResult {
  bool ok = false;
  std::string error;       // why the run failed
  double seconds = 0;      // first write to the last byte checked
  double producerCpu = 0;  // CPU seconds of the producer over the stream
  double consumerCpu = 0;  // the same for the consumer
  std::int64_t bytes = 0;  // bytes the consumer received and checked
};

RunResult runStream(const StreamParams& params);

// The consumer's side, run in the second process: `args` are the options
// that runStream passes.
int consumerMain(const std::vector<std::string>& args);

// Command-line form of the parameters, shared by both sides.
std::vector<std::string> paramsToArgs(const StreamParams& params);
bool argsToParams(const std::vector<std::string>& args, StreamParams& params,
                  std::string& address, int& control);

}  // namespace bench

#endif  // TANDRY_BENCH_TRANSFER_H
