// The host layer's descriptor I/O, one source file per platform: what kind
// of thing a descriptor is, its size, and reads, writes and syncs that say
// why they failed.
#ifndef TANDRY_HOSTIO_H
#define TANDRY_HOSTIO_H

#include <cstdint>

#include "tandry_host.h"

namespace tandry {
namespace hostio {

struct DescriptorKind {
  bool open = false;
  // A regular file or a block device (Windows: a disc file): a read or a
  // write of it never waits long, so a pass may make it straight between
  // the descriptor and the ring, without a chunk between.
  bool direct = false;
  // Direct, or a device whose writes never wait (the null device): a pass
  // may write it all it holds without first asking for room.
  bool writesNeverWait = false;
  // The bytes from the current offset to the end, or -1 when unknown.
  std::int64_t size = -1;
};

DescriptorKind inspect(TandryDescriptor d);

// Waits at most `ms` for input (`reading`) or for room to write: true when
// a read or write of a few bytes would not wait now (or the platform cannot
// tell, and the call simply blocks).
bool waitReady(TandryDescriptor d, bool reading, int ms);

// Reads up to `count` bytes: the count read, 0 at the end, -1 on failure
// (the error in `error`), -2 when a descriptor that does not block has
// nothing now. Retries an interrupted call.
int readSome(TandryDescriptor d, char* at, int count, std::uint32_t* error);
// Writes up to `count` bytes: the count written (0: a descriptor that does
// not block takes nothing now), -1 on failure.
int writeSome(TandryDescriptor d, const char* at, int count,
              std::uint32_t* error);
// Writes up to `count` bytes to a descriptor whose writes may wait (a pipe,
// a FIFO, a socket) without waiting for room: the count written, 0 when it
// has no room now, -1 on failure. A pipe takes what fits, never more, so
// that a pass never blocks on a reader that is slow and a stop is still
// seen.
int writeWithoutWaiting(TandryDescriptor d, const char* at, int count,
                        std::uint32_t* error);
// Grows a pipe to hold `bytes` (within the system's limit for a pipe,
// /proc/sys/fs/pipe-max-size on Linux), so that each pass moves more and
// costs fewer system calls; never shrinks one, and leaves anything else
// alone. A refusal (a user past the system's pipe quota) keeps the pipe as
// it was. Never blocks.
void growPipe(TandryDescriptor d, int bytes);
// Syncs a file or device to its storage; true also for what cannot be
// synced (a pipe, a terminal).
bool sync(TandryDescriptor d, std::uint32_t* error);

// The calling thread's last error code (errno or GetLastError).
std::uint32_t lastError();

}  // namespace hostio
}  // namespace tandry

#endif  // TANDRY_HOSTIO_H
