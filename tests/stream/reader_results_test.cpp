// ReadBuf's results, one row of its results table (transfercases.h) at a
// time, on a ring of 16 bytes with a producer and a consumer object in this
// process. Each row sets the ring up, makes one call and checks the result,
// the bytes delivered, the caller's buffer past them and the record's
// fields. The rows that need the other side to act while the call waits are
// in waits_test.cpp.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "channelpair.h"

namespace tandry_test {
namespace {

class ReaderResults : public TransferResults {};

TEST_P(ReaderResults, AnswersAsItsTableSays) {
  const TransferCase& c = GetParam();
  const CmdBlock before = prepare(producer_.get());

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

INSTANTIATE_TEST_SUITE_P(RingOf16, ReaderResults,
                         ::testing::ValuesIn(kReaderCases),
                         [](const ::testing::TestParamInfo<TransferCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace tandry_test
