// Small pieces that every part of the benchmark shares: the sizes of the
// runs, clocks and the CPU time a process has used.
#ifndef TANDRY_BENCH_COMMON_H
#define TANDRY_BENCH_COMMON_H

#include <sched.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;
constexpr std::int64_t kGiB = 1024 * kMiB;
constexpr std::size_t kPage = 4096;

// The ways a stream can travel from the producer to the consumer.
enum class Transport {
  Library,  // libtandry with its own waiting on both sides
  // A minimal ring under the same lock with the same pauses, asking for the
  // room or the bytes held under the lock before every pass, as the
  // library's calls do.
  Reference,
  Pipe,  // an anonymous pipe enlarged to 1 MiB
};

const char* transportName(Transport t);
bool parseTransport(const std::string& text, Transport& t);

// What one stream moves and how; the consumer gets the same values on its
// command line.
struct StreamParams {
  Transport transport = Transport::Pipe;
  std::int64_t ring = 0;    // ring capacity for the two ring transports
  std::int64_t chunk = 0;   // bytes per write and per read
  std::int64_t amount = 0;  // bytes in the whole stream
  std::uint64_t tag = 0;    // random start value of this run's block stamps
};

// Monotonic clock in nanoseconds, the same in every process of the machine,
// so that a start taken in one process and an end in the other can be
// compared.
std::int64_t nowNs();

// User plus system CPU seconds this process has used so far, and those of
// a usage that getrusage or wait4 reported.
double cpuSeconds();
double cpuSecondsOf(const rusage& usage);

// A page-aligned buffer of `size` bytes for the transfer loops, touched once
// so that no page fault lands inside a measurement.
char* allocBuffer(std::size_t size);
void freeBuffer(char* buffer);

// Runs this process, and the children it starts meanwhile, on the cores of
// `list` ("10,11", "10-14"; empty: on those it was given) while the object
// lives, and on those it was given again after.
class PinnedCores {
 public:
  explicit PinnedCores(const std::string& list);
  ~PinnedCores();
  PinnedCores(const PinnedCores&) = delete;
  PinnedCores& operator=(const PinnedCores&) = delete;

  // False when the list is malformed or the system refuses it.
  bool ok() const { return ok_; }
  // How many cores it runs on.
  int count() const { return count_; }

 private:
  cpu_set_t given_;
  bool pinned_ = false;
  bool ok_ = false;
  int count_ = 0;
};

}  // namespace bench

#endif  // TANDRY_BENCH_COMMON_H
