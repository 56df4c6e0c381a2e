// One measured stream of the library suite: the benchmark's own executable
// started twice, as "stream-send", which stamps and sends the blocks, and as
// "stream-recv", which receives and checks them. Each side speaks to the
// benchmark through its control socket: it says "ready" once its end of the
// stream is made, the sender starts on "go", and each ends with
// "done FIRST_NS LAST_NS CPU_SECONDS" or "error WHY". The sender then keeps
// its end until it is told "end", so that the stream outlives no reader.
#ifndef TANDRY_BENCH_STREAM_H
#define TANDRY_BENCH_STREAM_H

#include <string>
#include <vector>

#include "bench_common.h"
#include "report.h"

namespace bench {

// Runs one stream of `params`, with a fresh random tag for its stamps.
RunSample runStream(StreamParams params);

// The side of a stream in a process started by runStream; `role` is
// "stream-send" or "stream-recv".
int streamSideMain(const std::string& role,
                   const std::vector<std::string>& args);

}  // namespace bench

#endif  // TANDRY_BENCH_STREAM_H
