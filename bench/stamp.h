// The content check: every 4 KiB block of a stream begins with a stamp made
// from the block's place in the stream and the run's random start value, so
// that a lost, repeated, reordered or foreign block is seen on arrival and a
// broken transfer cannot pass for a fast one.
#ifndef TANDRY_BENCH_STAMP_H
#define TANDRY_BENCH_STAMP_H

#include <cstdint>

namespace bench {

constexpr std::int64_t kStampBlock = 4096;

// Writes the stamps of the blocks in [offset, offset + count) of the stream;
// offset is a multiple of the block size.
void stampBlocks(char* data, std::int64_t offset, std::int64_t count,
                 std::uint64_t tag);

// True when every block that starts in [offset, offset + count) carries its
// stamp.
bool checkBlocks(const char* data, std::int64_t offset, std::int64_t count,
                 std::uint64_t tag);

}  // namespace bench

#endif  // TANDRY_BENCH_STAMP_H
