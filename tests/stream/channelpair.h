// A producer and a consumer object on one channel inside the test process,
// for the rules that a single call shows without a second process. The
// channel's key is unique to the run, and the log lands in a private folder.
#ifndef TANDRY_TESTS_STREAM_CHANNELPAIR_H
#define TANDRY_TESTS_STREAM_CHANNELPAIR_H

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "channel.h"
#include "logreports.h"
#include "rawrecord.h"
#include "tandry.h"
#include "testsupport.h"
#include "transfercases.h"

namespace tandry_test {

// The pattern that every byte put through a ChannelPair comes from; the
// n-th byte ever written to the channel is byte n of this stream.
constexpr std::uint32_t kPatternStart = 0x7a3du;

class ChannelPair : public ::testing::Test {
 protected:
  static constexpr int kRingSize = 16;

  ChannelPair()
      : key_(tandry_test::uniqueKey("stream")), reports_(temp_.path()) {}

  void SetUp() override {
    ASSERT_NE(producer_.get(), nullptr);
    ASSERT_NE(consumer_.get(), nullptr);
    ASSERT_EQ(producer_->Create(key_.c_str(), kRingSize), 1);
    ASSERT_EQ(consumer_->Open(key_.c_str()), 1);
    reports_.mark();
  }

  // Writes the next `count` bytes of the pattern; they must fit.
  void put(int count) {
    std::vector<char> bytes(static_cast<std::size_t>(count) + 1);
    tandry_test::fillPattern(bytes.data(), written_, count, kPatternStart);
    ASSERT_EQ(producer_->WriteBuf(bytes.data(), count, 0), count);
    written_ += count;
  }

  // Reads `count` bytes and checks that they continue the pattern.
  void take(int count) {
    std::vector<char> bytes(static_cast<std::size_t>(count) + 1);
    ASSERT_EQ(consumer_->ReadBuf(bytes.data(), count, 0), count);
    EXPECT_EQ(
        tandry_test::checkPattern(bytes.data(), read_, count, kPatternStart),
        -1);
    read_ += count;
  }

  // Passes `count` bytes through the ring so that both positions stand at
  // `count` modulo the ring size, the ring empty.
  void advance(int count) {
    while (count > 0) {
      const int step = count < kRingSize ? count : kRingSize;
      put(step);
      take(step);
      count -= step;
    }
  }

  // Sets the ring up for one call: moves both positions by `shift`, fills
  // `prefill` bytes and sets the marks, the stop mark through `stopper`.
  // Returns the record as it then stands, with the report log marked.
  CmdBlock standRing(int shift, int prefill, bool endMark, bool stopMark,
                     ITandryFile* stopper) {
    advance(shift);
    put(prefill);
    if (endMark) {
      EXPECT_EQ(producer_->Flush(), 1);
    }
    if (stopMark) {
      EXPECT_EQ(stopper->Stop(), 1);
    }
    const CmdBlock before = record();
    reports_.mark();
    return before;
  }

  CmdBlock record() const {
    CmdBlock rec;
    EXPECT_TRUE(tandry_test::readRecord(key_, rec));
    return rec;
  }

  tandry_test::PrivateTempDir temp_;
  std::string key_;
  ReportLog reports_;
  // Destroyed in reverse order: the consumer is released before the
  // producer that made the channel.
  tandry_test::Channel producer_;
  tandry_test::Channel consumer_;
  std::int64_t written_ = 0;  // pattern bytes put into the ring so far
  std::int64_t read_ = 0;     // pattern bytes taken out so far
};

// A row prints as its name, in failures and in the listed test names.
inline void PrintTo(const TransferCase& row, std::ostream* out) {
  *out << row.name;
}

// A channel pair set up as a row of TransferCase says.
class TransferResults : public ChannelPair,
                        public ::testing::WithParamInterface<TransferCase> {
 protected:
  // The ring as the row says, the stop mark set through `stopper`, the other
  // side of the call.
  CmdBlock prepare(ITandryFile* stopper) {
    const TransferCase& c = GetParam();
    return standRing(c.shift, c.prefill, c.endMark, c.stopMark, stopper);
  }
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_STREAM_CHANNELPAIR_H
