#include "channelio.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "tandry.h"
#include "tandry_host.h"

namespace tool {

void Pause::wait() {
  if (mode_ == WaitMode::Library) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kLongestPauseMs));
    return;
  }
  const int step = step_;
  if (step_ < kPollYields + 16) ++step_;
  if (step < kPollYields) {
    std::this_thread::yield();
    return;
  }
  const long long micros = std::min<long long>(
      kFirstPollSleepUs << (step - kPollYields), kLongestPauseMs * 1000LL);
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

int sendBytes(ITandryFile& channel, const char* data, int count, WaitMode mode,
              Monitor& monitor, StopControl& control) {
  if (mode == WaitMode::Library) {
    // The library writes what fits, waits for room and goes on until every
    // byte is in or the stop mark is set.
    const int written = channel.WriteBuf(data, count, 1);
    if (written == count) {
      monitor.addDone(count);
      return count;
    }
    // A -1 does not say how many pieces went in before the stop; the
    // transfer has failed either way, so count none of them.
    if (written > 0) monitor.addDone(written);
    return std::max(written, 0);
  }
  Pause pause(mode);
  int done = 0;
  while (done < count) {
    // Write what the ring has room for: a write without waiting is all or
    // nothing, so a chunk larger than the free room would never go in.
    const int piece = std::min(count - done, channel.GetLeftSize());
    const int written = piece > 0 ? channel.WriteBuf(data + done, piece, 0) : 0;
    if (written == piece && piece > 0) {
      done += piece;
      monitor.addDone(piece);
      pause.reset();
      continue;
    }
    // As the only writer this process sees the room only grow, so a piece
    // that fitted is refused only by the library itself (a damaged record,
    // a lock it cannot take): the caller finds out and ends the transfer.
    if (written < 0) break;
    if (control.requested() || channel.IsStoped() != 0) break;
    pause.wait();
  }
  return done;
}

int receiveBytes(ITandryFile& channel, char* data, int count, WaitMode mode) {
  const int held = channel.GetLeftData();
  if (held < 1) return 0;
  // This process is the only reader, so the bytes held cannot drop below
  // `held` before the read; a waiting read therefore ends with the whole
  // count, with the short read at the end mark, or at the stop mark.
  if (mode == WaitMode::Library) return channel.ReadBuf(data, count, 1);
  return channel.ReadBuf(data, std::min(count, held), 0);
}

int attachedProcesses(ITandryFile& channel) {
  return TandryPeerCount(&channel);
}

int ringCapacityAtLeast(ITandryFile& channel) {
  // Held plus free is the capacity when nothing moves in between; while the
  // sender writes, the sum taken in this order can only come out low. The
  // held count is asked again to see whether anything moved.
  int best = 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int heldBefore = channel.GetLeftData();
    const int free = channel.GetLeftSize();
    const int heldAfter = channel.GetLeftData();
    if (heldBefore >= 0 && free >= 0 && heldBefore <= INT_MAX - free) {
      best = std::max(best, heldBefore + free);
    }
    if (heldBefore == heldAfter) break;
  }
  return best;
}

}  // namespace tool
