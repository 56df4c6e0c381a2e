// The two ends of a stream, for a transfer with the MinGW-built command on
// the other side.
#include "stream.h"

#include "hostio.h"
#include "tandry.h"

namespace {

// Generous: a wait for the other process to start under Wine.
const unsigned int kStartWaitMs = 60000;
const unsigned int kPauseMs = 20;
const int kMaxChunk = 1 << 20;
// One buffer serves both directions, since a run of the process either sends or receives.
// clampChunk keeps each transfer count within it.
char gChunk[kMaxChunk];

// Returns 1 so that a caller can report and leave in one statement; the value travels up to become
// the exit status.
int fail(const char* what) {
  host::print("FAIL ");
  host::print(what);
  host::print("\n");
  return 1;
}

// Polls `ready` until it holds or the start wait is over.
template <typename Ready>
bool waitFor(Ready ready) {
  const unsigned int start = host::millisecondsNow();
  while (!ready()) {
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it gives
    // 32.
    if (host::millisecondsNow() - start > kStartWaitMs) return false;
    host::pause(kPauseMs);
  }
  return true;
}

int clampChunk(int chunkBytes) {
  // A size out of range is replaced, not refused: 0 and 2000000 both become 1048576, while 65536
  // stays.
  return chunkBytes < 1 || chunkBytes > kMaxChunk ? kMaxChunk : chunkBytes;
}

int send(ITandryFile& channel, void* file, const char* key, int ringBytes,
         int chunk) {
  if (channel.Create(key, ringBytes) != 1) return fail("Create");
  const long long size = host::fileSize(file);
  // Announced before any data, because receive() polls for the size and reads exactly that many
  // bytes.
  if (!channel.SetISOSize(size)) return fail("SetISOSize");
  long long sent = 0;
  for (;;) {
    const int got = host::readSome(file, gChunk, chunk);
    if (got < 0) return fail("reading the file");
    if (got == 0) break;
    if (channel.WriteBuf(gChunk, got, 1) != got) return fail("WriteBuf");
    sent += got;
  }
  if (sent != size) return fail("the file changed size");
  if (channel.Flush() != 1) return fail("Flush");
  // The channel goes with the last detach: wait for the consumer to take
  // every byte before leaving it.
  while (channel.GetLeftData() > 0) {
    // Without this check, a consumer that stopped with bytes still in the ring would keep the loop
    // running for ever.
    if (channel.IsStoped() != 0) return fail("stopped by the consumer");
    host::pause(kPauseMs);
  }
  host::printValue("sent", sent);
  return 0;
}

int receive(ITandryFile& channel, void* file, const char* key, int chunk) {
  if (!waitFor([&] { return channel.Open(key) == 1; })) return fail("Open");
  long long size = -1;
  // Open can succeed before the producer has set the size, so a negative answer means ask again. A
  // size of 0 passes and skips the read loop.
  if (!waitFor([&] { return (size = channel.GetISOSize()) >= 0; }))
    return fail("GetISOSize");
  long long received = 0;
  while (received < size) {
    const long long left = size - received;
    // Never asks past the announced size: 150000 bytes in chunks of 65536 are read as 65536, 65536
    // and 18928.
    const int want = left < chunk ? int(left) : chunk;
    const int got = channel.ReadBuf(gChunk, want, 1);
    if (got <= 0) return fail("ReadBuf: the stream ended short");
    if (!host::writeAll(file, gChunk, got)) return fail("writing the file");
    received += got;
  }
  host::printValue("received", received);
  return 0;
}

}  // namespace

int sendFile(const char* key, const char* path, int ringBytes, int chunkBytes) {
  void* file = host::openForReading(path);
  if (file == nullptr) return fail("opening the file");
  ITandryFile* channel = ITandryFile::CreateInstance();
  // Every early return inside send() lands here, so the release and close below run on failure
  // too.
  const int status = channel == nullptr ? fail("CreateInstance")
                                        : send(*channel, file, key, ringBytes,
                                               clampChunk(chunkBytes));
  if (channel != nullptr) channel->Release();
  host::closeFile(file);
  return status;
}

int receiveFile(const char* key, const char* path, int chunkBytes) {
  // Made before the channel is opened, so a failed transfer still leaves a file with whatever
  // arrived.
  void* file = host::createForWriting(path);
  if (file == nullptr) return fail("creating the file");
  ITandryFile* channel = ITandryFile::CreateInstance();
  const int status = channel == nullptr
                         ? fail("CreateInstance")
                         : receive(*channel, file, key, clampChunk(chunkBytes));
  if (channel != nullptr) channel->Release();
  host::closeFile(file);
  return status;
}
