#include "transfer/ratepacer.h"

#include <algorithm>
#include <thread>

namespace tool {

namespace {

constexpr std::int64_t kStepsPerSecond = 20;

}  // namespace

RatePacer::RatePacer(std::int64_t bytesPerSecond)
    : rate_(bytesPerSecond), start_(std::chrono::steady_clock::now()) {}

std::int64_t RatePacer::stepBytes(std::int64_t wanted) const {
  if (rate_ <= 0) return wanted;
  return std::min(wanted, std::max<std::int64_t>(1, rate_ / kStepsPerSecond));
}

std::chrono::nanoseconds RatePacer::due(std::int64_t bytes,
                                        std::int64_t bytesPerSecond,
                                        std::chrono::nanoseconds elapsed) {
  if (bytesPerSecond <= 0) return std::chrono::nanoseconds(0);
  // In long double: bytes times 1e9 would overflow 64 bits beyond 9 GB.
  const long double at =
      (long double)bytes * 1e9L / (long double)bytesPerSecond;
  const long double wait = at - (long double)elapsed.count();
  return wait > 0 ? std::chrono::nanoseconds(std::int64_t(wait))
                  : std::chrono::nanoseconds(0);
}

void RatePacer::tookBytes(std::int64_t bytes) {
  if (rate_ <= 0) return;
  taken_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::nanoseconds wait = due(taken_, rate_, now - start_);
  if (wait.count() == 0) {
    // Behind the rate: the reading was held up (a full ring before the
    // receiver came, a slow input). The rate starts again from here, so
    // that the time lost is never made up in a burst at full speed.
    start_ = now;
    taken_ = 0;
    return;
  }
  std::this_thread::sleep_for(wait);
}

}  // namespace tool
