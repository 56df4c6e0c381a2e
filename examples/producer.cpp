// Streams a file to another process through a Tandry channel.
//
//   tandry_producer CHANNEL FILE [RING_BYTES]
//
// Start it first, then tandry_consumer with the same CHANNEL in another
// process. The producer makes the channel, announces the file's size,
// writes the file in pieces and sets the end mark.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tandry.h"

// The consumer reads in requests of this size, which the ring must hold:
// before the end mark a read is served whole or not at all.
constexpr int kPiece = 64 * 1024;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CHANNEL FILE [RING_BYTES]\n", argv[0]);
    return 2;
  }
  const int ringBytes = argc > 3 ? std::atoi(argv[3]) : 1024 * 1024;
  if (ringBytes < kPiece) {
    std::fprintf(stderr, "the ring needs at least %d bytes\n", kPiece);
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

  // The consumer stops the channel once it has everything (or gives up).
  // Leaving before that could take the channel away from under it.
  while (channel->IsStoped() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  channel->Release();
  std::printf("sent %lld of %lld bytes\n", sent, size);
  return sent == size ? 0 : 1;
}
