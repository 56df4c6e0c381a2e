/*
 * Converts transport names both ways, reads the monotonic clock and CPU usage, hands out
 * page-aligned buffers and restricts the calling thread to chosen cores. The free functions share
 * no state. A PinnedCores object carries the earlier affinity mask from constructor to destructor,
 * so overlapping objects must end in reverse order of creation.
 */
#include "bench_common.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace bench {

const char* transportName(Transport t) {
  switch (t) {
    case Transport::Library:
      return "tandry";
    case Transport::Reference:
      return "reference";
    case Transport::Pipe:
      return "pipe";
  }
  return "?";
}

// Matches against transportName, so the two cannot drift apart; `t` keeps its value when nothing
// matches.
bool parseTransport(const std::string& text, Transport& t) {
  for (Transport each :
       {Transport::Library, Transport::Reference, Transport::Pipe}) {
    if (text == transportName(each)) {
      t = each;
      return true;
    }
  }
  return false;
}

std::int64_t nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

double cpuSecondsOf(const rusage& usage) {
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) +
           static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return cpuSecondsOf(usage);
}

char* allocBuffer(std::size_t size) {
  void* aligned = nullptr;
  if (posix_memalign(&aligned, kPage, size + kPage) != 0) return nullptr;
  std::memset(aligned, 0x5a, size);
  return static_cast<char*>(aligned);
}

void freeBuffer(char* buffer) { std::free(buffer); }

namespace {

// The cores of `list`; false when it is malformed.
bool coresOf(const std::string& list, cpu_set_t& cores) {
  CPU_ZERO(&cores);
  // The `<=` gives a trailing comma one more pass: "10," has size 3, so at 3 the part is empty and
  // gets rejected.
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string part = list.substr(at, comma - at);
    int first = -1, last = -1;
    if (std::sscanf(part.c_str(), "%d-%d", &first, &last) != 2 &&
        std::sscanf(part.c_str(), "%d", &first) == 1) {
      last = first;
    }
    // An empty part leaves `first` at -1; the upper limit keeps CPU_SET inside the mask.
    if (first < 0 || last < first || last >= CPU_SETSIZE) return false;
    for (int core = first; core <= last; ++core) CPU_SET(core, &cores);
    at = comma + 1;
  }
  return true;
}

}  // namespace

PinnedCores::PinnedCores(const std::string& list) {
  if (sched_getaffinity(0, sizeof(given_), &given_) != 0) return;
  cpu_set_t cores = given_;
  if (!list.empty()) {
    if (!coresOf(list, cores)) return;
    pinned_ = sched_setaffinity(0, sizeof(cores), &cores) == 0;
    if (!pinned_) return;
    // Linux silently drops cores the thread may not use, so the count comes from the mask actually
    // in force.
    sched_getaffinity(0, sizeof(cores), &cores);
  }
  ok_ = true;
  count_ = CPU_COUNT(&cores);
}

PinnedCores::~PinnedCores() {
  // Skipped unless pinning succeeded, since otherwise the mask never changed.
  if (pinned_) sched_setaffinity(0, sizeof(given_), &given_);
}

}  // namespace bench
