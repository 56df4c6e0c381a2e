#include "copy_bound.h"

#include <cstring>

#include "bench_common.h"
#include "stamp.h"

namespace bench {

namespace {

// Eight times the last-level cache of the machines this runs on, so that
// nearly every copy reaches memory.
constexpr std::int64_t kBigBuffer = 256 * kMiB;

// Keeps the compiler from dropping work whose result nobody reads.
volatile std::uint64_t sink;

enum class CopyDirection {
  In,   // from a chunk that stays in the caches into the buffer
  Out,  // from the buffer into a chunk
};

// GiB/s of one run moving `amount` bytes in `chunk`-sized copies.
double copyRate(CopyDirection direction, std::int64_t chunkSize,
                std::int64_t amount) {
  const std::int64_t big = kBigBuffer / chunkSize * chunkSize;
  char* buffer = allocBuffer(static_cast<std::size_t>(big));
  char* chunk = allocBuffer(static_cast<std::size_t>(chunkSize));
  const auto size = static_cast<std::size_t>(chunkSize);
  const std::int64_t start = nowNs();
  std::int64_t at = 0;
  for (std::int64_t moved = 0; moved < amount; moved += chunkSize) {
    if (direction == CopyDirection::In) {
      std::memcpy(buffer + at, chunk, size);
    } else {
      std::memcpy(chunk, buffer + at, size);
    }
    at += chunkSize;
    if (at == big) at = 0;
  }
  const double seconds = static_cast<double>(nowNs() - start) / 1e9;
  sink = static_cast<unsigned char>(chunk[0]) +
         static_cast<unsigned char>(buffer[0]);
  freeBuffer(chunk);
  freeBuffer(buffer);
  return static_cast<double>(amount) / static_cast<double>(kGiB) / seconds;
}

// Two copies that cannot overlap, one after the other: 1/(1/in + 1/out).
double twoCopyBound(double in, double out) {
  return 1.0 / (1.0 / in + 1.0 / out);
}

}  // namespace

double checkSecondsPerGiB(std::int64_t chunkSize, std::int64_t amount) {
  char* chunk = allocBuffer(static_cast<std::size_t>(chunkSize));
  bool ok = true;
  const std::int64_t start = nowNs();
  for (std::int64_t at = 0; at < amount; at += chunkSize) {
    stampBlocks(chunk, at, chunkSize, 7);
    ok &= checkBlocks(chunk, at, chunkSize, 7);
  }
  const double seconds = static_cast<double>(nowNs() - start) / 1e9;
  sink = ok ? 1 : 0;
  freeBuffer(chunk);
  return seconds / (static_cast<double>(amount) / static_cast<double>(kGiB));
}

CopyRates measureCopies(std::int64_t chunk, std::int64_t amount, int runs) {
  std::vector<double> in, out;
  for (int i = 0; i < runs; ++i) {
    in.push_back(copyRate(CopyDirection::In, chunk, amount));
    out.push_back(copyRate(CopyDirection::Out, chunk, amount));
  }
  CopyRates rates{spreadOf(in), spreadOf(out), {}};
  rates.bound.median = twoCopyBound(rates.in.median, rates.out.median);
  rates.bound.min = twoCopyBound(rates.in.min, rates.out.min);
  rates.bound.max = twoCopyBound(rates.in.max, rates.out.max);
  return rates;
}

}  // namespace bench
