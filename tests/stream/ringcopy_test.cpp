// The two byte moves of the ring on a ring of 8 bytes: which ring offsets
// each move touches, in which order, and where it leaves its position. The
// copy-out runs both as the library's free function and as ReadRing, the
// member that the reader calls.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ringcopy.h"
#include "tandryfileimp.h"

namespace {

constexpr int kRing = 8;
// Bytes past the ring's end that no move may touch.
constexpr int kGuard = 4;

enum class Move { In, Out };

struct CopyCase {
  const char* name;
  Move move;
  int readPos;
  int writePos;
  int dataLen;
  int count;
  // The ring offsets that the move reads or writes, in the order of the
  // caller's bytes.
  std::vector<int> offsets;
  int newPos;  // writePos for the copy-in, readPos for the copy-out
};

// A row prints as its name, in failures and in the listed test names.
void PrintTo(const CopyCase& row, std::ostream* out) { *out << row.name; }

std::string ringBytes() {
  std::string ring;
  for (int i = 0; i < kRing + kGuard; ++i) ring += static_cast<char>('A' + i);
  return ring;
}

CmdBlock recordOf(const CopyCase& c) {
  CmdBlock rec;
  rec.padding = 0;
  rec.bufSize = kRing;
  rec.readPos = c.readPos;
  rec.writePos = c.writePos;
  rec.dataLen = c.dataLen;
  return rec;
}

class RingCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(RingCopy, MovesExactlyTheExpectedBytes) {
  const CopyCase& c = GetParam();
  const CmdBlock before = recordOf(c);
  std::string ring = ringBytes();
  const std::string untouched = ring;

  if (c.move == Move::In) {
    const std::string source = "abcdefgh";
    const int newWritePos =
        tandry::ringCopyIn(before, &ring[0], source.data(), c.count);
    EXPECT_EQ(newWritePos, c.newPos);
    std::string expected = untouched;
    for (std::size_t i = 0; i < c.offsets.size(); ++i)
      expected[static_cast<std::size_t>(c.offsets[i])] = source[i];
    EXPECT_EQ(ring, expected);
    return;
  }

  // The copy-out, through the free function and through ReadRing.
  for (int viaMember = 0; viaMember < 2; ++viaMember) {
    SCOPED_TRACE(viaMember ? "ReadRing" : "ringCopyOut");
    CmdBlock rec = before;
    std::string dest(static_cast<std::size_t>(kRing + kGuard), '.');
    TandryFileImp object;
    const int moved =
        viaMember ? object.ReadRing(&rec, ring.data(), &dest[0], c.count)
                  : tandry::ringCopyOut(&rec, ring.data(), &dest[0], c.count);
    EXPECT_EQ(moved, c.count);
    EXPECT_EQ(rec.readPos, c.newPos);
    // Only readPos moves: dataLen is the caller's to change.
    EXPECT_EQ(rec.writePos, before.writePos);
    EXPECT_EQ(rec.dataLen, before.dataLen);
    EXPECT_EQ(rec.bufSize, before.bufSize);
    std::string expected(static_cast<std::size_t>(kRing + kGuard), '.');
    for (std::size_t i = 0; i < c.offsets.size(); ++i)
      expected[i] = untouched[static_cast<std::size_t>(c.offsets[i])];
    EXPECT_EQ(dest, expected);
    EXPECT_EQ(ring, untouched);
  }
}

const CopyCase kCases[] = {
    // An empty ring filled whole in one piece; writePos comes back to 0 so
    // that the full ring has equal positions.
    {"InFillsEmptyRing", Move::In, 0, 0, 0, 8, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
    // The full ring with equal positions read whole in one piece.
    {"OutEmptiesFullRing", Move::Out, 0, 0, 8, 8, {0, 1, 2, 3, 4, 5, 6, 7}, 0},
    // Five bytes across the ring's end: two at 6 and 7, three at 0 to 2.
    {"InWrapsAcrossEnd", Move::In, 5, 6, 1, 5, {6, 7, 0, 1, 2}, 3},
    // And the six held bytes read back across the end in two pieces of 3.
    {"OutWrapsAcrossEnd", Move::Out, 5, 3, 6, 6, {5, 6, 7, 0, 1, 2}, 3},
    // Free room in one piece below readPos; the ring ends up full with
    // writePos equal to readPos.
    {"InBelowReadPosFillsRing", Move::In, 6, 2, 4, 4, {2, 3, 4, 5}, 6},
    // A copy-in that ends exactly at the ring's end leaves writePos 0.
    {"InEndsAtRingEnd", Move::In, 2, 5, 3, 3, {5, 6, 7}, 0},
    // Held bytes in one piece between the positions.
    {"OutBetweenPositions", Move::Out, 3, 7, 4, 4, {3, 4, 5, 6}, 7},
    // A copy-out from a full ring that ends exactly at the ring's end leaves
    // readPos 0, not 8.
    {"OutEndsAtRingEndLeavesZero", Move::Out, 4, 4, 8, 4, {4, 5, 6, 7}, 0},
    // A copy-out of nothing changes nothing, whatever the positions.
    {"OutOfZeroFromFullRing", Move::Out, 4, 4, 8, 0, {}, 4},
    {"OutOfZeroWrapped", Move::Out, 6, 2, 4, 0, {}, 6},
};

INSTANTIATE_TEST_SUITE_P(EightByteRing, RingCopy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CopyCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
