#include "hoststream_call.h"

#include <algorithm>

#include "tandryfileimp.h"

namespace tandry {

namespace {

// A side that waits looks at its peer at most this often; a dead peer is
// still seen well within 2 s.
constexpr std::int64_t kPeerLookMs = 20;
constexpr int kLongestPass = 1024 * 1024;

}  // namespace

// One pass moves at most a quarter of the ring, so that the peer works on
// one part while this side works on another, and at most 1 MiB.
int passBound(int capacity) {
  return std::min(kLongestPass, std::max(capacity / 4, 4096));
}

StreamCall::StreamCall(TandryFileImp& imp, const TandryStreamOptions& options,
                       TandryStreamResult& result)
    : file(imp),
      channel(imp),
      options_(options),
      result_(result),
      lastLookMs_(-kPeerLookMs),
      lastOwnerLookMs_(-kPeerLookMs) {
  result_.status = TANDRY_STREAM_BAD_ARGUMENTS;
  result_.bytes = 0;
  result_.announced = -1;
  result_.systemError = 0;
  touch();
}

void StreamCall::waiting(int state) {
  if (state == waiting_) return;
  waiting_ = state;
  if (options_.waiting != nullptr) options_.waiting(options_.context, state);
}

void StreamCall::moved(std::int64_t bytes) {
  result_.bytes = bytes;
  touch();
  pause.reset();
  if (options_.progress != nullptr)
    options_.progress(options_.context, bytes, result_.announced);
}

void StreamCall::drained() {
  touch();
  pause.reset();
  if (options_.progress != nullptr)
    options_.progress(options_.context, result_.bytes, result_.announced);
}

int StreamCall::fail(int status, std::uint32_t error) {
  file.Stop();
  return end(status, error);
}

bool StreamCall::due(std::int64_t& lastMs) {
  const std::int64_t now = nowMs();
  if (now - lastMs < kPeerLookMs) return false;
  lastMs = now;
  return true;
}

}  // namespace tandry
