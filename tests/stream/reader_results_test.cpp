// ReadBuf's results, one row of its results table at a time, on a ring of 16
// bytes with a producer and a consumer object in this process. Each row sets
// the ring up, makes one call and checks the result, the bytes delivered,
// the caller's buffer past them and the record's fields. The rows that need
// the other side to act while the call waits are in waits_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "channelpair.h"

namespace tandry_stream_test {
namespace {

class ReaderResults : public TransferResults {};

TEST_P(ReaderResults, AnswersAsItsTableSays) {
  const TransferCase& c = GetParam();
  const CmdBlock before = prepare(producer_);

  const std::size_t room = static_cast<std::size_t>(c.count > 0 ? c.count : 0);
  std::vector<char> dest(room + 8, '\x5c');
  EXPECT_EQ(consumer_->ReadBuf(dest.data(), c.count, c.wait), c.expected);

  const int moved = c.expected > 0 ? c.expected : 0;
  EXPECT_EQ(c.prefill - c.heldAfter, moved) << "row is inconsistent";
  EXPECT_EQ(tandry_test::checkPattern(dest.data(), read_, moved, kPatternStart),
            -1);
  for (std::size_t i = static_cast<std::size_t>(moved); i < dest.size(); ++i)
    ASSERT_EQ(dest[i], '\x5c') << "byte " << i << " past the result written";

  const CmdBlock after = record();
  EXPECT_EQ(after.dataLen, c.heldAfter) << tandry_test::describe(after);
  EXPECT_EQ(after.readPos, (before.readPos + moved) % kRingSize)
      << tandry_test::describe(after);
  EXPECT_EQ(after.writePos, before.writePos);
  EXPECT_TRUE(reports_.sinceMark().empty());
  read_ += moved;
  // What is left is still the rest of the stream.
  if (c.heldAfter > 0) take(c.heldAfter);
}

const TransferCase kTransferCases[] = {
    // Nothing held: 0 without waiting, with or without the marks.
    {"EmptyRing", 0, 0, false, false, 4, 0, 0, 0},
    {"EmptyRingEndMark", 0, 0, true, false, 4, 0, 0, 0},
    {"EmptyRingStopped", 0, 0, false, true, 4, 0, 0, 0},
    // Nothing held, waiting, stop mark set: -1, also after the end mark.
    {"EmptyRingStoppedWaiting", 0, 0, false, true, 4, 1, -1, 0},
    {"EmptyRingEndMarkStoppedWaiting", 0, 0, true, true, 4, 1, -1, 0},
    // At least the count held: the count, all moved.
    {"TenHeldReadFour", 0, 10, false, false, 4, 0, 4, 6},
    {"TenHeldReadFourWaiting", 0, 10, false, false, 4, 1, 4, 6},
    {"ReadAllHeld", 0, 10, false, false, 10, 0, 10, 0},
    {"ReadAcrossRingEnd", 13, 9, false, false, 7, 0, 7, 2},
    {"ReadFullRingAcrossEnd", 5, 16, false, false, 16, 1, 16, 0},
    // A request the ring can satisfy is served after a stop.
    {"StoppedButHeld", 0, 10, false, true, 4, 1, 4, 6},
    {"StoppedButHeldNoWait", 0, 10, false, true, 10, 0, 10, 0},
    // A count of 0 with bytes held returns 0 and moves nothing.
    {"ZeroCountWithBytes", 0, 5, false, false, 0, 0, 0, 5},
    {"ZeroCountWithBytesWaiting", 0, 5, false, false, 0, 1, 0, 5},
    {"ZeroCountEmpty", 0, 0, false, false, 0, 0, 0, 0},
    {"ZeroCountEmptyStoppedWaiting", 0, 0, false, true, 0, 1, -1, 0},
    // Too few held, end mark: the short read of what is left.
    {"ShortReadAfterEndMark", 0, 3, true, false, 4, 0, 3, 0},
    {"ShortReadAfterEndMarkWaiting", 0, 3, true, false, 4, 1, 3, 0},
    {"ShortReadAcrossRingEnd", 14, 5, true, false, 12, 1, 5, 0},
    {"ShortReadStoppedAfterEndMark", 0, 3, true, true, 4, 1, 3, 0},
    // Too few held, no end mark, no waiting: 0, nothing moved.
    {"TooFewHeld", 0, 3, false, false, 4, 0, 0, 3},
    {"TooFewHeldStopped", 0, 3, false, true, 4, 0, 0, 3},
    {"MoreThanTheRingHolds", 0, 16, false, false, 20, 0, 0, 16},
    // Too few held, no end mark, waiting, stop mark set: -1.
    {"TooFewHeldStoppedWaiting", 0, 3, false, true, 4, 1, -1, 3},
    {"TooFewHeldStoppedWaitHighBitsOnly", 0, 3, false, true, 4, 0x10000, -1, 3},
    {"TooFewHeldStoppedWaitNegative", 0, 3, false, true, 4, INT_MIN, -1, 3},
};

INSTANTIATE_TEST_SUITE_P(RingOf16, ReaderResults,
                         ::testing::ValuesIn(kTransferCases),
                         [](const ::testing::TestParamInfo<TransferCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace tandry_stream_test
