// Receives a file from tandry_producer through a Tandry channel.
//
//   tandry_consumer CHANNEL OUTPUT_FILE
//
// Opens the channel that the producer made, learns the file's size, reads
// exactly that many bytes into OUTPUT_FILE and then stops the channel to
// tell the producer that it may leave.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "tandry.h"

// The producer's piece, which its ring (at least twice as large) holds.
constexpr int kPiece = 1024 * 1024;

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s CHANNEL OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  // The producer may not have made the channel yet: try for ten seconds.
  // A failed Open leaves its object half set up, so each try takes a new one.
  ITandryFile* channel = nullptr;
  for (int attempt = 0; attempt < 500 && channel == nullptr; ++attempt) {
    channel = ITandryFile::CreateInstance();
    if (channel != nullptr && channel->Open(argv[1]) != 1) {
      channel->Release();
      channel = nullptr;
      pause();
    }
  }
  if (channel == nullptr) {
    std::fprintf(stderr, "no channel %s\n", argv[1]);
    return 1;
  }
  // The size is announced right after the channel is made.
  long long size = -1;
  while ((size = channel->GetISOSize()) < 0 && channel->IsStoped() == 0)
    pause();

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(kPiece);
  long long received = 0;
  while (out && received < size) {
    const long long left = size - received;
    const int want = left < kPiece ? static_cast<int>(left) : kPiece;
    // Waiting: the call comes back with all `want` bytes, fewer when the
    // stream ended short (after the end mark), or -1 if the producer
    // stopped the transfer.
    const int got = channel->ReadBuf(buffer.data(), want, 1);
    if (got <= 0) break;
    out.write(buffer.data(), got);
    received += got;
    // After a short read the ring is empty for good, and a waiting read
    // on an empty ring would wait for ever.
    if (got < want) break;
  }
  out.close();
  // Everything there was has arrived, or this side gives up: either way
  // the stop tells the producer that it need not wait any longer.
  channel->Stop();
  channel->Release();
  std::printf("received %lld of %lld bytes\n", received, size);
  return received == size && out ? 0 : 1;
}
