// The rows of the writer's and reader's tables in which the other side
// matters: a peer process waits in WriteBuf or ReadBuf, this process then
// adds bytes, frees room, sets the end mark or stops the transfer, and the
// peer's call must answer within a second. And a stream of 40 bytes through
// a ring of 16, written by a peer and read here.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <ostream>
#include <string>
#include <vector>

#include "channel.h"
#include "rawrecord.h"
#include "stopguard.h"
#include "tandry.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

constexpr int kRingSize = 16;
// A waiting call must have answered this long after the other side acted;
// it pauses 20 ms between its tests.
constexpr int kAnswerWithinMs = 1000;

enum class Act { Stop, Write, Read, Flush };

struct WaitCase {
  const char* name;
  std::string prefill;  // held in the ring before the peer starts
  bool endMarkFirst;    // end mark set before the peer starts
  std::vector<std::string> peerCall;
  Act act;
  std::string actText;  // bytes to write, or how many to read
  std::string expectedLine;
  int heldAfter;
};

// A row prints as its name, in failures and in the listed test names.
void PrintTo(const WaitCase& row, std::ostream* out) { *out << row.name; }

class OtherSideEndsWait : public ::testing::TestWithParam<WaitCase> {
 protected:
  tandry_test::PrivateTempDir temp_;
  std::string key_ = tandry_test::uniqueKey("wait");
};

TEST_P(OtherSideEndsWait, PeerAnswersWithinASecond) {
  const WaitCase& c = GetParam();
  tandry_test::Channel producer;
  ASSERT_EQ(producer->Create(key_.c_str(), kRingSize), 1);
  if (!c.prefill.empty()) {
    ASSERT_EQ(producer->WriteBuf(c.prefill.data(), int(c.prefill.size()), 0),
              int(c.prefill.size()));
  }
  if (c.endMarkFirst) {
    ASSERT_EQ(producer->Flush(), 1);
  }

  std::vector<std::string> args = {"open", key_};
  args.insert(args.end(), c.peerCall.begin(), c.peerCall.end());
  tandry_test::Process peer(tandry_test::peerProgram(), args);
  ASSERT_EQ(peer.waitForLine("open="), "open=1");
  // The call is waiting: it has not answered after many of its passes.
  ASSERT_EQ(peer.readLine(200), "<timeout>");

  switch (c.act) {
    case Act::Stop:
      ASSERT_EQ(producer->Stop(), 1);
      break;
    case Act::Write:
      ASSERT_EQ(producer->WriteBuf(c.actText.data(), int(c.actText.size()), 0),
                int(c.actText.size()));
      break;
    case Act::Read: {
      std::string bytes(std::stoul(c.actText), '\0');
      ASSERT_EQ(producer->ReadBuf(&bytes[0], int(bytes.size()), 0),
                int(bytes.size()));
      break;
    }
    case Act::Flush:
      ASSERT_EQ(producer->Flush(), 1);
      break;
  }
  QElapsedTimer timer;
  timer.start();
  const std::string prefix = c.peerCall.front() + "=";
  EXPECT_EQ(peer.waitForLine(prefix, kAnswerWithinMs), c.expectedLine);
  EXPECT_LT(timer.elapsed(), kAnswerWithinMs);
  EXPECT_EQ(peer.wait(10000), 0);
  EXPECT_EQ(producer->GetLeftData(), c.heldAfter);
}

const std::string kFull = "ABCDEFGHIJKLMNOP";

const WaitCase kWaitCases[] = {
    // A writer waiting on a full ring.
    {"WriterOnFullRingStopped",
     kFull,
     false,
     {"writebytes", "xy", "1"},
     Act::Stop,
     "",
     "writebytes=-1",
     16},
    {"WriterOnFullRingGivenRoom",
     kFull,
     false,
     {"writebytes", "xy", "1"},
     Act::Read,
     "2",
     "writebytes=2",
     16},
    // A reader waiting on an empty ring, with or without the end mark.
    {"ReaderOnEmptyRingStopped",
     "",
     false,
     {"readbytes", "4", "1"},
     Act::Stop,
     "",
     "readbytes=-1 ",
     0},
    {"ReaderOnEmptyRingAfterEndMarkStopped",
     "",
     true,
     {"readbytes", "4", "1"},
     Act::Stop,
     "",
     "readbytes=-1 ",
     0},
    {"ReaderOnEmptyRingGivenBytes",
     "",
     false,
     {"readbytes", "4", "1"},
     Act::Write,
     "wxyz",
     "readbytes=4 wxyz",
     0},
    {"ReaderOnEmptyRingAfterEndMarkGivenFewer",
     "",
     true,
     {"readbytes", "4", "1"},
     Act::Write,
     "wx",
     "readbytes=2 wx",
     0},
    // A reader waiting with too few bytes held.
    {"ReaderWithTooFewGivenEndMark",
     "abc",
     false,
     {"readbytes", "4", "1"},
     Act::Flush,
     "",
     "readbytes=3 abc",
     0},
    {"ReaderWithTooFewStopped",
     "abc",
     false,
     {"readbytes", "4", "1"},
     Act::Stop,
     "",
     "readbytes=-1 ",
     3},
    {"ReaderWantingMoreThanTheRingStopped",
     kFull,
     false,
     {"readbytes", "20", "1"},
     Act::Stop,
     "",
     "readbytes=-1 ",
     16},
    // A read of 0 on an empty ring waits for one byte or the stop mark.
    {"ReaderOfZeroGivenAByte",
     "",
     false,
     {"readbytes", "0", "1"},
     Act::Write,
     "a",
     "readbytes=0 ",
     1},
    {"ReaderOfZeroStopped",
     "",
     false,
     {"readbytes", "0", "1"},
     Act::Stop,
     "",
     "readbytes=-1 ",
     0},
};

INSTANTIATE_TEST_SUITE_P(RingOf16, OtherSideEndsWait,
                         ::testing::ValuesIn(kWaitCases),
                         [](const ::testing::TestParamInfo<WaitCase>& row) {
                           return std::string(row.param.name);
                         });

// A peer writes 40 bytes in one waiting call through a ring of 16 and sets
// the end mark; reads of 16 here receive 16, 16 and then the short 8, in
// the order written, and the next read waits until the peer stops.
TEST(StreamThroughSmallRing, FortyBytesArriveAsSixteenSixteenEight) {
  tandry_test::PrivateTempDir temp;
  const std::string key = tandry_test::uniqueKey("forty");
  const std::uint32_t pattern = 4040;
  tandry_test::Process producer(
      tandry_test::peerProgram(),
      {"create", key, "16", "write", "40", "40", "1", std::to_string(pattern),
       "flush", "sleep", "300", "stop", "hold"});
  ASSERT_EQ(producer.waitForLine("create="), "create=1");

  tandry_test::Channel consumer;
  ASSERT_EQ(consumer->Open(key.c_str()), 1);
  {
    StopGuard guard(key, 20000);
    ASSERT_TRUE(guard.armed());
    std::vector<int> sizes;
    char bytes[16];
    std::int64_t offset = 0;
    for (int i = 0; i < 3; ++i) {
      const int n = consumer->ReadBuf(bytes, 16, 1);
      sizes.push_back(n);
      if (n <= 0) break;
      EXPECT_EQ(tandry_test::checkPattern(bytes, offset, n, pattern), -1);
      offset += n;
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 16, 8}));
    EXPECT_EQ(consumer->IsEnd(), 1);
    EXPECT_EQ(consumer->ReadBuf(bytes, 16, 1), -1);
    EXPECT_FALSE(guard.fired());
  }
  EXPECT_EQ(producer.waitForLine("write="), "write=40 last=40");
  EXPECT_EQ(producer.waitForLine("flush="), "flush=1");
  EXPECT_EQ(producer.waitForLine("stop="), "stop=1");
  producer.writeLine("done");
  EXPECT_EQ(producer.wait(10000), 0);
}

}  // namespace
}  // namespace tandry_test
