#include "stamp.h"

#include <cstring>

namespace bench {

namespace {

// A stamp that differs for every block and every run: the block's index
// mixed with the run's tag, so that neither a zero page nor a stale block of
// an earlier run matches by chance.
std::uint64_t stampOf(std::int64_t block, std::uint64_t tag) {
  std::uint64_t x = static_cast<std::uint64_t>(block) ^ tag;
  x *= 0x9e3779b97f4a7c15ULL;
  return x ^ (x >> 29);
}

}  // namespace

void stampBlocks(char* data, std::int64_t offset, std::int64_t count,
                 std::uint64_t tag) {
  for (std::int64_t at = 0; at + 8 <= count; at += kStampBlock) {
    const std::uint64_t stamp = stampOf((offset + at) / kStampBlock, tag);
    std::memcpy(data + at, &stamp, sizeof(stamp));
  }
}

bool checkBlocks(const char* data, std::int64_t offset, std::int64_t count,
                 std::uint64_t tag) {
  bool ok = true;
  for (std::int64_t at = 0; at + 8 <= count; at += kStampBlock) {
    std::uint64_t seen = 0;
    std::memcpy(&seen, data + at, sizeof(seen));
    // No early exit: the check costs the same whether or not it fails.
    ok &= seen == stampOf((offset + at) / kStampBlock, tag);
  }
  return ok;
}

}  // namespace bench
