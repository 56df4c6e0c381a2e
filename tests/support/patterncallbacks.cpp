/*
 * Each callback takes its place in the pattern from the object's running count, so the stream may
 * be split into calls of any size.
 */
#include "patterncallbacks.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "testsupport.h"

namespace tandry_test {

void blockForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

int PatternSource::read(void* context, char* buffer, int capacity) {
  auto* source = static_cast<PatternSource*>(context);
  if (source->stallAt >= 0 && source->done >= source->stallAt) blockForEver();
  long long count = std::min<long long>(capacity, source->total - source->done);
  // Ends exactly at the stall point: with total 400, stallAt 100, done 90 and capacity 16, 10
  // bytes go out.
  if (source->stallAt >= 0)
    count = std::min(count, source->stallAt - source->done);
  fillPattern(buffer, source->done, count, source->id);
  source->done += count;
  return int(count);
}

int PatternSink::write(void* context, const char* data, int count) {
  auto* sink = static_cast<PatternSink*>(context);
  // Tested only on entry, so a call that crosses stallAt is still taken whole.
  if (sink->stallAt >= 0 && sink->done >= sink->stallAt) blockForEver();
  const long long bad = checkPattern(data, sink->done, count, sink->id);
  if (bad >= 0 && sink->bad < 0) sink->bad = bad;
  sink->done += count;
  return count;
}

}  // namespace tandry_test
