// Streams a file to another process through a Tandry channel.
//
//   tandry_producer CHANNEL FILE [RING_BYTES]
//
// Start it first, then tandry_consumer with the same CHANNEL in another
// process. The producer makes the channel, announces the file's size,
// writes the file in pieces, sets the end mark and waits until the consumer
// has taken everything.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tandry.h"

// A waiting call pauses 20 ms whenever the ring is full or empty, so the
// ring sets the pace: about one ring-full per 20 ms. 64 MiB moves more than
// 2 GiB/s where 1 MiB moves some 50 MiB/s (docs/benchmark.md).
constexpr int kDefaultRing = 64 * 1024 * 1024;
// The consumer reads in requests of this size, which the ring must hold:
// before the end mark a read is served whole or not at all. Keeping each
// side's pieces to at most half the ring lets neither wait on the other.
constexpr int kPiece = 1024 * 1024;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CHANNEL FILE [RING_BYTES]\n", argv[0]);
    return 2;
  }
  const int ringBytes = argc > 3 ? std::atoi(argv[3]) : kDefaultRing;
  if (ringBytes < 2 * kPiece) {
    std::fprintf(stderr, "the ring needs at least %d bytes\n", 2 * kPiece);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  const long long size = static_cast<long long>(in.tellg());
  in.seekg(0);

  ITandryFile* channel = ITandryFile::CreateInstance();
  if (channel == nullptr || channel->Create(argv[1], ringBytes) != 1) {
    std::fprintf(stderr, "cannot create channel %s\n", argv[1]);
    if (channel != nullptr) channel->Release();
    return 1;
  }
  channel->SetISOSize(size);

  std::vector<char> buffer(kPiece);
  long long sent = 0;
  while (sent < size && in.read(buffer.data(), kPiece).gcount() > 0) {
    const int count = static_cast<int>(in.gcount());
    // Waiting: the call comes back once every byte is in the ring, or with
    // less if the consumer stopped the transfer.
    if (channel->WriteBuf(buffer.data(), count, 1) != count) break;
    sent += count;
  }
  channel->Flush();  // the end mark: the consumer's last read may be short

  // Leaving while the ring still holds bytes could take the channel away
  // before the consumer has opened it, so wait until the consumer has
  // taken every byte (an empty ring) or stopped the channel, which it does
  // once it has everything or gives up. A consumer that left early takes
  // nothing more: after ten seconds without progress, give up too.
  int held = channel->GetLeftData();
  for (int idle = 0;
       (held > 0 || sent == 0) && channel->IsStoped() == 0 && idle < 500;
       ++idle) {
    pause();
    const int now = channel->GetLeftData();
    if (now != held) {
      held = now;
      idle = 0;
    }
  }
  channel->Release();
  std::printf("sent %lld of %lld bytes\n", sent, size);
  return sent == size && held == 0 ? 0 : 1;
}
