// WriteBuf's results, one row of its results table at a time, on a ring of
// 16 bytes with a producer and a consumer object in this process. Each row
// sets the ring up, makes one call and checks the result, the bytes that the
// ring then holds and the record's fields. The rows that need the other side
// to act while the call waits are in waits_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "channelpair.h"

namespace tandry_stream_test {
namespace {

class WriterResults : public TransferResults {};

TEST_P(WriterResults, AnswersAsItsTableSays) {
  const TransferCase& c = GetParam();
  const CmdBlock before = prepare(consumer_);

  std::vector<char> source(static_cast<std::size_t>(c.count > 0 ? c.count : 1));
  tandry_test::fillPattern(source.data(), written_, int(source.size()),
                           kPatternStart);
  EXPECT_EQ(producer_->WriteBuf(source.data(), c.count, c.wait), c.expected);

  const CmdBlock after = record();
  EXPECT_EQ(after.dataLen, c.heldAfter) << tandry_test::describe(after);
  EXPECT_EQ(after.readPos, before.readPos);
  EXPECT_EQ(after.writePos, (c.shift + c.heldAfter) % kRingSize)
      << tandry_test::describe(after);
  EXPECT_TRUE(reports_.sinceMark().empty());
  // What went in continues the stream, and nothing else went in.
  written_ += c.heldAfter - c.prefill;
  if (c.heldAfter > 0) take(c.heldAfter);
}

const TransferCase kTransferCases[] = {
    // A count below 1 returns 0 at once, waiting or not.
    {"ZeroCount", 0, 4, false, false, 0, 0, 0, 4},
    {"ZeroCountWaiting", 0, 16, false, false, 0, 1, 0, 16},
    {"NegativeCount", 0, 4, false, false, -5, 0, 0, 4},
    {"NegativeCountWaitingOnFullRing", 0, 16, false, false, -5, 1, 0, 16},
    // Room for all: the count, in one piece or across the ring's end.
    {"FitsEmptyRing", 0, 0, false, false, 10, 0, 10, 10},
    {"FitsEmptyRingWaiting", 0, 0, false, false, 10, 1, 10, 10},
    {"FitsExactlyTheRoom", 0, 6, false, false, 10, 0, 10, 16},
    {"FitsAcrossRingEnd", 12, 2, false, false, 9, 0, 9, 11},
    {"FitsAcrossRingEndWaiting", 12, 2, false, false, 14, 1, 14, 16},
    // No room without waiting: 0, and the stop mark is not consulted.
    {"FullRing", 0, 16, false, false, 1, 0, 0, 16},
    {"FullRingStopped", 0, 16, false, true, 1, 0, 0, 16},
    // No room, waiting, stop mark set: -1.
    {"FullRingStoppedWaiting", 0, 16, false, true, 1, 1, -1, 16},
    // Any value other than 0 means wait, tested as a whole 32-bit value.
    {"FullRingStoppedWaitHighBitsOnly", 0, 16, false, true, 1, 0x100, -1, 16},
    {"FullRingStoppedWaitNegative", 0, 16, false, true, 1, INT_MIN, -1, 16},
    // Room, stop mark set: 0, copying nothing, waiting or not.
    {"RoomStopped", 0, 0, false, true, 4, 0, 0, 0},
    {"RoomStoppedWaiting", 0, 3, false, true, 4, 1, 0, 3},
    // Some room but too little, without waiting: -1, nothing written.
    {"TooLittleRoom", 0, 12, false, false, 10, 0, -1, 12},
    {"TooLittleRoomWrapped", 9, 10, false, false, 7, 0, -1, 10},
    // The end mark plays no part for the writer.
    {"AfterEndMark", 0, 0, true, false, 5, 0, 5, 5},
    {"AfterEndMarkWaiting", 0, 2, true, false, 5, 1, 5, 7},
};

INSTANTIATE_TEST_SUITE_P(RingOf16, WriterResults,
                         ::testing::ValuesIn(kTransferCases),
                         [](const ::testing::TestParamInfo<TransferCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace tandry_stream_test
