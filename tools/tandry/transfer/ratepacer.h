// `send --rate-limit RATE`: the sender's file reading held to RATE bytes a
// second on average, as pv -L holds a pipe, so that a drive or a receiver
// that must not be flooded is not.
#ifndef TANDRY_TOOL_RATEPACER_H
#define TANDRY_TOOL_RATEPACER_H

#include <chrono>
#include <cstdint>

namespace tool {

class RatePacer {
 public:
  // 0: no limit, and the pacer changes nothing.
  explicit RatePacer(std::int64_t bytesPerSecond);

  bool limits() const { return rate_ > 0; }
  // The most that one read may take, so that the stream flows in steps of
  // about a twentieth of a second instead of in bursts of whole chunks.
  std::int64_t stepBytes(std::int64_t wanted) const;
  // Counts `bytes` read and waits until the rate allows the next read. Each
  // wait is short (see stepBytes), so that a stop is never held up long. A
  // reading that fell behind the rate is not made up later: the rate holds
  // from then on, never above it.
  void tookBytes(std::int64_t bytes);

  // How long to wait, after `bytes` in all, `elapsed` after the start.
  static std::chrono::nanoseconds due(std::int64_t bytes,
                                      std::int64_t bytesPerSecond,
                                      std::chrono::nanoseconds elapsed);

 private:
  std::int64_t rate_;
  std::int64_t taken_ = 0;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tool

#endif  // TANDRY_TOOL_RATEPACER_H
