// The tool's tunable defaults, kept in one place so that the throughput
// measurements can move them without a hunt through the sources.
#ifndef TANDRY_TOOL_DEFAULTS_H
#define TANDRY_TOOL_DEFAULTS_H

#include <cstdint>

namespace tool {

// The defaults below are what the throughput benchmark found fastest for a
// file in tmpfs sent to /dev/null (docs/benchmark.md): a small ring stays
// in the caches and costs less to set up than a large one.
//
// The ring's capacity when --ring is not given.
constexpr std::int64_t kDefaultRingBytes = 4 * 1024 * 1024;
// How many bytes one call moves through the channel when --chunk is not
// given. The tool holds two chunks of its own besides the shared ring.
constexpr std::int64_t kDefaultChunkBytes = 2 * 1024 * 1024;
// The largest write() of a chunk into a file. On ext4 a write that covers
// an aligned 2 MiB of the file costs the kernel five times what smaller ones
// do (dd to a file and its sync, per GiB of 2 MiB blocks: 2.7 to 3.4 s of
// system time; of 256 or 512 KiB: 0.5; of 1 MiB: 0.7 to 1.8), so chunks are
// written in pieces of this size.
constexpr std::int64_t kFileWriteBytes = 512 * 1024;
// The size of the sample files that `tandry demo` writes by default.
constexpr std::int64_t kDefaultDemoBytes = 256 * 1024 * 1024;

// How often the progress line is redrawn, in milliseconds.
constexpr int kProgressRefreshMs = 250;
// How often a receiver looks for a reader of the FIFO at FILE: a FIFO tells
// nobody when a reader comes, and a writer that starts 10 ms late loses
// nothing.
constexpr int kFifoReaderLookMs = 10;

}  // namespace tool

#endif  // TANDRY_TOOL_DEFAULTS_H
