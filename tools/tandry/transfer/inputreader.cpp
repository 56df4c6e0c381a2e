#include "transfer/inputreader.h"

#include <algorithm>

#include "platform/inputpieces.h"
#include "transfer/fileside.h"
#include "transfer/hashthread.h"
#include "transfer/ratepacer.h"

namespace tool {

namespace {

// Reads that go on one after the other, up to `limit` bytes (-1: to the
// input's end).
void readInOrder(FileSide& side, HashThread* hash, std::int64_t limit) {
  std::int64_t remaining = limit;
  RatePacer pacer(side.bytesPerSecond);
  for (;;) {
    Chunk* chunk = side.queue.takeEmpty(-1);
    if (chunk == nullptr) break;
    // The hash may still be reading the chunk's last bytes.
    if (hash != nullptr) hash->waitFor(chunk->hashTicket);
    std::int64_t want = std::int64_t(chunk->bytes.size());
    if (remaining >= 0) want = std::min(want, remaining);
    want = pacer.stepBytes(want);
    InputPiece piece;
    if (want > 0) piece = readComingInput(side.file, chunk->bytes.data(), want);
    const std::int64_t got = piece.bytes;
    if (got < 0) {
      side.error = piece.error;
      chunk->last = true;
      side.failed = true;
      side.queue.putFilled(chunk);
      break;
    }
    chunk->length = int(got);
    if (remaining >= 0) remaining -= got;
    if (hash != nullptr && got > 0) {
      chunk->hashTicket = hash->add(chunk->bytes.data(), std::size_t(got));
    }
    chunk->last = got == 0 || piece.ended || remaining == 0;
    const bool last = chunk->last;
    if (last && hash != nullptr) side.digest = hash->finish();
    side.queue.putFilled(chunk);
    if (last) break;
    pacer.tookBytes(got);
  }
}

}  // namespace

void readInput(const std::shared_ptr<FileSide>& side, std::int64_t limit) {
  HashThread* hash = side->hash.get();
  prepareComingInput(side->file);
  // One read after another, whatever the cores: two reads at once at their
  // own offsets moved no faster on five cores and lost a quarter of the
  // rate on two (docs/benchmark.md).
  readInOrder(*side, hash, limit);
  side->markFinished();
}

}  // namespace tool
