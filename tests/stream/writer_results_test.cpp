// WriteBuf's results, one row of its results table (transfercases.h) at a
// time, on a ring of 16 bytes with a producer and a consumer object in this
// process. Each row sets the ring up, makes one call and checks the result,
// the bytes that the ring then holds and the record's fields. The rows that
// need the other side to act while the call waits are in waits_test.cpp.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "channelpair.h"

namespace tandry_test {
namespace {

class WriterResults : public TransferResults {};

TEST_P(WriterResults, AnswersAsItsTableSays) {
  const TransferCase& c = GetParam();
  const CmdBlock before = prepare(consumer_.get());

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

INSTANTIATE_TEST_SUITE_P(RingOf16, WriterResults,
                         ::testing::ValuesIn(kWriterCases),
                         [](const ::testing::TestParamInfo<TransferCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace tandry_test
