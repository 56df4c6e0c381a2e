// A waiting write larger than the free room hands the part that fits to an
// inner call of WriteBuf, a virtual call on the same object. These tests
// take that seam: a subclass runs the outer call unchanged and lets each
// test decide what happens at the inner call, so that the moment between
// two pieces, which no timing can hit reliably, is under the test's control.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "rawrecord.h"
#include "tandryfileimp.h"
#include "testsupport.h"

namespace {

class PieceHookedChannel : public TandryFileImp {
 public:
  // Called instead of every inner WriteBuf, with that call's arguments.
  std::function<int(const char*, int, int)> onInnerWrite;
  int innerCalls = 0;

  int WriteBuf(const char* data, int count, int wait) override {
    if (depth_ > 0) {
      ++innerCalls;
      return onInnerWrite(data, count, wait);
    }
    return plainWrite(data, count, wait);
  }

  // The library's own WriteBuf; an inner call from it comes back through
  // the override above.
  int plainWrite(const char* data, int count, int wait) {
    ++depth_;
    const int result = TandryFileImp::WriteBuf(data, count, wait);
    --depth_;
    return result;
  }

 private:
  int depth_ = 0;
};

const std::string kPrefill = "0123456789";  // leaves 6 free in a ring of 16
const std::string kSource = "abcdefghijklmnopqrst";

class InnerWrite : public ::testing::Test {
 protected:
  static constexpr int kRingSize = 16;

  void SetUp() override {
    ASSERT_EQ(producer_.Create(key_.c_str(), kRingSize), 1);
    ASSERT_EQ(producer_.WriteBuf(kPrefill.data(), int(kPrefill.size()), 0),
              int(kPrefill.size()));
  }

  CmdBlock record() const {
    CmdBlock rec;
    EXPECT_TRUE(tandry_test::readRecord(key_, rec));
    return rec;
  }

  tandry_test::PrivateTempDir temp_;
  std::string key_ = tandry_test::uniqueKey("inner");
  PieceHookedChannel producer_;
};

// An inner call that answers -1 ends the outer call at once: no later piece
// goes in behind the one that failed, so the ring holds only what was there.
TEST_F(InnerWrite, InnerFailureEndsOuterCallWithoutLaterPieces) {
  producer_.onInnerWrite = [](const char*, int count, int) {
    EXPECT_EQ(count, 6);  // the room found under the lock
    return -1;
  };
  EXPECT_EQ(producer_.WriteBuf(kSource.data(), int(kSource.size()), 1), -1);
  EXPECT_EQ(producer_.innerCalls, 1);
  const CmdBlock rec = record();
  EXPECT_EQ(rec.dataLen, 10) << tandry_test::describe(rec);
  EXPECT_EQ(rec.writePos, 10) << tandry_test::describe(rec);

  TandryFileImp consumer;
  ASSERT_EQ(consumer.Open(key_.c_str()), 1);
  std::string bytes(16, '\0');
  EXPECT_EQ(consumer.ReadBuf(&bytes[0], 16, 0), 0);  // only 10 are held
  EXPECT_EQ(consumer.ReadBuf(&bytes[0], 10, 0), 10);
  EXPECT_EQ(bytes.substr(0, 10), kPrefill);
}

// After a piece of 6 bytes has gone in, the consumer process frees room or
// not and stops the transfer; the outer call's next pass sees the stop.
struct StopCase {
  const char* name;
  // What the consumer process does between the piece and the next pass.
  std::string consumerStep;
  int expected;          // the outer call's result
  std::string leftover;  // what the consumer then finds in the ring
};

// A row prints as its name, in failures and in the listed test names.
void PrintTo(const StopCase& row, std::ostream* out) { *out << row.name; }

class PieceThenStop : public InnerWrite,
                      public ::testing::WithParamInterface<StopCase> {};

TEST_P(PieceThenStop, OuterCallAnswersByRoomAtTheStop) {
  const StopCase& c = GetParam();
  std::vector<std::string> args = {"open", key_, "hold"};
  if (!c.consumerStep.empty()) {
    args.push_back("readbytes");
    args.push_back(c.consumerStep);
    args.push_back("0");
  }
  args.insert(args.end(), {"stop", "hold", "readbytes",
                           std::to_string(c.leftover.size()), "0"});
  tandry_test::Process consumer(tandry_test::peerProgram(), args);
  ASSERT_EQ(consumer.waitForLine("open="), "open=1");
  ASSERT_EQ(consumer.waitForLine("hold"), "hold");

  producer_.onInnerWrite = [&](const char* data, int count, int wait) {
    const int written = producer_.plainWrite(data, count, wait);
    EXPECT_EQ(written, 6);
    consumer.writeLine("go");
    if (!c.consumerStep.empty()) {
      EXPECT_EQ(consumer.waitForLine("readbytes="), "readbytes=4 0123");
    }
    EXPECT_EQ(consumer.waitForLine("stop="), "stop=1");
    EXPECT_EQ(consumer.waitForLine("hold"), "hold");
    return written;
  };
  EXPECT_EQ(producer_.WriteBuf(kSource.data(), int(kSource.size()), 1),
            c.expected);
  EXPECT_EQ(producer_.innerCalls, 1);

  // The piece stays in the ring, right behind what was there before.
  consumer.writeLine("go");
  EXPECT_EQ(
      consumer.waitForLine("readbytes="),
      "readbytes=" + std::to_string(c.leftover.size()) + " " + c.leftover);
  EXPECT_EQ(consumer.wait(10000), 0);
}

const StopCase kStopCases[] = {
    {"StopWithRoomGivesThePiece", "4", 6, "456789abcdef"},
    {"StopWithFullRingGivesMinusOne", "", -1, "0123456789abcdef"},
};

INSTANTIATE_TEST_SUITE_P(SixBytePiece, PieceThenStop,
                         ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
