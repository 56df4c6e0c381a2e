// The mends of the transfer code, each with the input that shows it: a
// negative read count, null buffers, a control record written damaged into
// the control segment, calls on an object whose control record is not
// attached, and a ring whose address is absent. A refused call moves
// nothing, changes nothing and writes exactly the reports named here.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <climits>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "channelpair.h"
#include "rawring.h"

namespace tandry_test {
namespace {

const char kWriteName[] = "TandryFileImp::WriteBuf";
const char kReadName[] = "TandryFileImp::ReadBuf";

bool sameRecord(const CmdBlock& a, const CmdBlock& b) {
  return std::memcmp(&a, &b, sizeof(CmdBlock)) == 0;
}

// ---------------------------------------------------------------------------
// A negative count to ReadBuf returns 0 at once and touches nothing: no
// status call (so no report even without a channel), no byte, no field.

struct NegativeCountCase {
  const char* name;
  int prefill;
  bool endMark;
  bool stopMark;
  int count;
  int wait;
  bool nullDestination;
};

// A row prints as its name, in failures and in the listed test names.
void PrintTo(const NegativeCountCase& row, std::ostream* out) {
  *out << row.name;
}

class NegativeReadCount
    : public ChannelPair,
      public ::testing::WithParamInterface<NegativeCountCase> {};

TEST_P(NegativeReadCount, ReturnsZeroTouchingNothing) {
  const NegativeCountCase& c = GetParam();
  const CmdBlock before =
      standRing(0, c.prefill, c.endMark, c.stopMark, producer_.get());
  std::vector<char> dest(32, '\x5c');
  char* to = c.nullDestination ? nullptr : dest.data();
  EXPECT_EQ(consumer_->ReadBuf(to, c.count, c.wait), 0);
  EXPECT_TRUE(sameRecord(record(), before)) << tandry_test::describe(record());
  EXPECT_EQ(dest, std::vector<char>(32, '\x5c'));
  EXPECT_EQ(reports_.sinceMark(), Names{});
}

const NegativeCountCase kNegativeCases[] = {
    {"BytesHeld", 10, false, false, -1, 0, false},
    {"BytesHeldWaiting", 10, false, false, -1, 1, false},
    {"MostNegative", 10, false, false, INT_MIN, 1, false},
    {"EmptyRingWaiting", 0, false, false, -4, 1, false},
    {"ShortReadWouldApply", 3, true, false, -4, 1, false},
    {"StoppedWaiting", 3, false, true, -4, 1, false},
    {"NullDestination", 10, false, false, -4, 0, true},
};

INSTANTIATE_TEST_SUITE_P(
    Mend, NegativeReadCount, ::testing::ValuesIn(kNegativeCases),
    [](const ::testing::TestParamInfo<NegativeCountCase>& row) {
      return std::string(row.param.name);
    });

TEST(NegativeReadCountWithoutChannel, ReturnsZeroWithoutReport) {
  tandry_test::PrivateTempDir temp;
  ReportLog reports(temp.path());
  tandry_test::Channel object;
  char byte = 0;
  EXPECT_EQ(object->ReadBuf(&byte, -1, 1), 0);
  object.release();
  EXPECT_EQ(reports.sinceMark(), Names{});
}

// ---------------------------------------------------------------------------
// A null source or destination never reaches a copy: the pass that would
// move bytes returns -1; every other path answers as designed.

enum class Side { Writer, Reader };

struct NullBufferCase {
  const char* name;
  Side side;
  int prefill;
  bool endMark;
  bool stopMark;
  int count;
  int wait;
  int expected;
};

// A row prints as its name, in failures and in the listed test names.
void PrintTo(const NullBufferCase& row, std::ostream* out) { *out << row.name; }

class NullBuffer : public ChannelPair,
                   public ::testing::WithParamInterface<NullBufferCase> {};

TEST_P(NullBuffer, NeverReachesACopy) {
  const NullBufferCase& c = GetParam();
  const CmdBlock before =
      standRing(0, c.prefill, c.endMark, c.stopMark, producer_.get());
  std::string ringBefore;
  ASSERT_TRUE(readRing(key_, ringBefore));
  const int result = c.side == Side::Writer
                         ? producer_->WriteBuf(nullptr, c.count, c.wait)
                         : consumer_->ReadBuf(nullptr, c.count, c.wait);
  EXPECT_EQ(result, c.expected);
  EXPECT_TRUE(sameRecord(record(), before)) << tandry_test::describe(record());
  std::string ringAfter;
  ASSERT_TRUE(readRing(key_, ringAfter));
  EXPECT_EQ(ringAfter, ringBefore);
  EXPECT_EQ(reports_.sinceMark(), Names{});
  // The lock was given back: both objects still reach the record.
  EXPECT_EQ(producer_->GetLeftData(), c.prefill);
  EXPECT_EQ(consumer_->GetLeftSize(), kRingSize - c.prefill);
}

const NullBufferCase kNullCases[] = {
    // The passes that would move bytes.
    {"SourceWithRoom", Side::Writer, 0, false, false, 4, 0, -1},
    {"SourceWithRoomWaiting", Side::Writer, 0, false, false, 4, 1, -1},
    {"SourceForAPieceWaiting", Side::Writer, 10, false, false, 20, 1, -1},
    {"DestinationWithBytes", Side::Reader, 10, false, false, 4, 0, -1},
    {"DestinationWithBytesWaiting", Side::Reader, 10, false, false, 4, 1, -1},
    {"DestinationForShortRead", Side::Reader, 3, true, false, 4, 0, -1},
    {"DestinationStoppedButHeld", Side::Reader, 10, false, true, 4, 1, -1},
    // Every other path, as designed.
    {"SourceCountZero", Side::Writer, 0, false, false, 0, 1, 0},
    {"SourceFullRing", Side::Writer, 16, false, false, 4, 0, 0},
    {"SourceFullRingStoppedWaiting", Side::Writer, 16, false, true, 4, 1, -1},
    {"SourceRoomStopped", Side::Writer, 0, false, true, 4, 1, 0},
    {"SourceTooLittleRoom", Side::Writer, 14, false, false, 4, 0, -1},
    {"DestinationEmptyRing", Side::Reader, 0, false, false, 4, 0, 0},
    {"DestinationTooFewHeld", Side::Reader, 3, false, false, 4, 0, 0},
    {"DestinationEmptyStoppedWaiting", Side::Reader, 0, false, true, 4, 1, -1},
    {"DestinationCountZero", Side::Reader, 5, false, false, 0, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(
    Mend, NullBuffer, ::testing::ValuesIn(kNullCases),
    [](const ::testing::TestParamInfo<NullBufferCase>& row) {
      return std::string(row.param.name);
    });

// ---------------------------------------------------------------------------
// A damaged record: the test writes it straight into the control segment of
// a ring of 16 that holds 4 bytes. Each call that would move bytes must find
// it out under the lock, return -1, leave record and ring as they were and
// write exactly one report under its own name.

struct DamageCase {
  const char* name;
  // Breaks the record; gets the ring segment's size as the system reports
  // it (on Windows a whole number of pages, more than the ring's 16).
  std::function<void(CmdBlock&, int)> damage;
  bool writerReachesCheck;  // the room it reports lets the writer get there
  bool readerReachesCheck;  // the bytes it reports let the reader get there
};

// A row prints as its name, in failures and in the listed test names.
void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.name; }

class DamagedRecord : public ChannelPair,
                      public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedRecord, MovesNothingAndReportsOnce) {
  const DamageCase& c = GetParam();
  put(4);
  std::string ringBefore;
  ASSERT_TRUE(readRing(key_, ringBefore));
  CmdBlock damaged = record();
  c.damage(damaged, static_cast<int>(ringBefore.size()));
  ASSERT_TRUE(tandry_test::writeRecord(key_, damaged));

  for (int wait = 0; wait < 2; ++wait) {
    for (const Side side : {Side::Writer, Side::Reader}) {
      const bool reaches =
          side == Side::Writer ? c.writerReachesCheck : c.readerReachesCheck;
      if (!reaches) continue;
      SCOPED_TRACE(std::string(side == Side::Writer ? "WriteBuf" : "ReadBuf") +
                   " wait " + std::to_string(wait));
      reports_.mark();
      std::vector<char> buffer(8, '\x5c');
      const int result = side == Side::Writer
                             ? producer_->WriteBuf(buffer.data(), 2, wait)
                             : consumer_->ReadBuf(buffer.data(), 2, wait);
      EXPECT_EQ(result, -1);
      CmdBlock after;
      ASSERT_TRUE(tandry_test::readRecord(key_, after));
      EXPECT_TRUE(sameRecord(after, damaged)) << tandry_test::describe(after);
      std::string ringAfter;
      ASSERT_TRUE(readRing(key_, ringAfter));
      EXPECT_EQ(ringAfter, ringBefore);
      EXPECT_EQ(buffer, std::vector<char>(8, '\x5c'));
      EXPECT_EQ(reports_.sinceMark(),
                Names{side == Side::Writer ? kWriteName : kReadName});
    }
  }
}

// The record as put(4) leaves it: readPos 0, writePos 4, dataLen 4, bufSize
// 16. Each row breaks one rule.
const DamageCase kDamageCases[] = {
    {"BufSizeAboveSegment",
     [](CmdBlock& r, int segment) { r.bufSize = segment + 1; }, true, true},
    {"BufSizeFarAboveSegment", [](CmdBlock& r, int) { r.bufSize = INT_MAX; },
     true, true},
    {"BufSizeZero", [](CmdBlock& r, int) { r.bufSize = 0; }, false, true},
    {"BufSizeNegative", [](CmdBlock& r, int) { r.bufSize = -16; }, false, true},
    {"ReadPosAtRingEnd",
     [](CmdBlock& r, int) {
       r.readPos = 16;
       r.writePos = 4;
     },
     true, true},
    {"ReadPosNegative",
     [](CmdBlock& r, int) {
       r.readPos = -4;
       r.writePos = 0;
     },
     true, true},
    {"WritePosAtRingEnd",
     [](CmdBlock& r, int) {
       r.readPos = 12;
       r.writePos = 16;
     },
     true, true},
    {"WritePosNegative", [](CmdBlock& r, int) { r.writePos = -1; }, true, true},
    {"DataLenAboveBufSize",
     [](CmdBlock& r, int) {
       r.dataLen = 17;
       r.writePos = 1;
     },
     false, true},
    {"DataLenNegative",
     [](CmdBlock& r, int) {
       r.dataLen = -4;
       r.readPos = 4;
       r.writePos = 0;
     },
     true, false},
    {"WritePosNotReadPosPlusDataLen", [](CmdBlock& r, int) { r.writePos = 5; },
     true, true},
    {"WritePosNotReadPosPlusDataLenWrapped",
     [](CmdBlock& r, int) {
       r.readPos = 14;
       r.writePos = 3;
     },
     true, true},
};

INSTANTIATE_TEST_SUITE_P(Mend, DamagedRecord, ::testing::ValuesIn(kDamageCases),
                         [](const ::testing::TestParamInfo<DamageCase>& row) {
                           return std::string(row.param.name);
                         });

// The check belongs to the passes that move bytes. A pass that moves nothing
// answers as it would on a sound record, without a report: a write too large
// for the room without waiting gives -1, a read of more than is held before
// the end mark gives 0.
class DamagedRecordNoMove : public ChannelPair {};

TEST_F(DamagedRecordNoMove, AnswersAsUsualWithoutAReport) {
  put(4);
  CmdBlock damaged = record();
  damaged.readPos = 16;  // outside the ring; dataLen 4, bufSize 16
  ASSERT_TRUE(tandry_test::writeRecord(key_, damaged));
  reports_.mark();
  std::vector<char> buffer(32, '\x5c');
  EXPECT_EQ(producer_->WriteBuf(buffer.data(), 13, 0), -1);
  EXPECT_EQ(consumer_->ReadBuf(buffer.data(), 8, 0), 0);
  EXPECT_EQ(buffer, std::vector<char>(32, '\x5c'));
  EXPECT_TRUE(reports_.sinceMark().empty());
  CmdBlock after;
  ASSERT_TRUE(tandry_test::readRecord(key_, after));
  EXPECT_TRUE(sameRecord(after, damaged)) << tandry_test::describe(after);
}

// ---------------------------------------------------------------------------
// An object whose control record is not attached: with wait 0 a call
// answers 0 after the status call's one report; asked to wait it returns -1
// after that same report instead of polling.

enum class Setup { FreshObject, OpenFoundOnlyTheRing };

struct UnattachedCase {
  const char* name;
  Setup setup;
  Side side;
  int wait;
  int expected;
  const char* report;
};

// A row prints as its name, in failures and in the listed test names.
void PrintTo(const UnattachedCase& row, std::ostream* out) { *out << row.name; }

class UnattachedRecord : public ::testing::TestWithParam<UnattachedCase> {
 protected:
  tandry_test::PrivateTempDir temp_;
  std::string key_ = tandry_test::uniqueKey("lone");
};

TEST_P(UnattachedRecord, AnswersAfterOneReport) {
  const UnattachedCase& c = GetParam();
  LoneRingSegment ring(key_, 16);
  ASSERT_TRUE(ring.created());
  tandry_test::Channel object;
  if (c.setup == Setup::OpenFoundOnlyTheRing) {
    ASSERT_EQ(object->Open(key_.c_str()), 0);
  }
  ReportLog reports(temp_.path());
  char bytes[4] = {'a', 'b', 'c', 'd'};
  QElapsedTimer timer;
  timer.start();
  const int result = c.side == Side::Writer ? object->WriteBuf(bytes, 4, c.wait)
                                            : object->ReadBuf(bytes, 4, c.wait);
  EXPECT_EQ(result, c.expected);
  // Generous: a wait that polled would never come back at all.
  EXPECT_LT(timer.elapsed(), 1000);
  EXPECT_EQ(reports.sinceMark(), Names{c.report});
}

const UnattachedCase kUnattachedCases[] = {
    {"FreshWriter", Setup::FreshObject, Side::Writer, 0, 0,
     "TandryFileImp::GetLeftSize"},
    {"FreshWriterWaiting", Setup::FreshObject, Side::Writer, 1, -1,
     "TandryFileImp::GetLeftSize"},
    {"FreshReader", Setup::FreshObject, Side::Reader, 0, 0,
     "TandryFileImp::GetLeftData"},
    {"FreshReaderWaiting", Setup::FreshObject, Side::Reader, 1, -1,
     "TandryFileImp::GetLeftData"},
    {"RingOnlyWriter", Setup::OpenFoundOnlyTheRing, Side::Writer, 0, 0,
     "TandryFileImp::GetLeftSize"},
    {"RingOnlyWriterWaiting", Setup::OpenFoundOnlyTheRing, Side::Writer, 1, -1,
     "TandryFileImp::GetLeftSize"},
    {"RingOnlyReader", Setup::OpenFoundOnlyTheRing, Side::Reader, 0, 0,
     "TandryFileImp::GetLeftData"},
    {"RingOnlyReaderWaiting", Setup::OpenFoundOnlyTheRing, Side::Reader, 1, -1,
     "TandryFileImp::GetLeftData"},
};

INSTANTIATE_TEST_SUITE_P(
    Mend, UnattachedRecord, ::testing::ValuesIn(kUnattachedCases),
    [](const ::testing::TestParamInfo<UnattachedCase>& row) {
      return std::string(row.param.name);
    });

// ---------------------------------------------------------------------------
// The ring's address absent while the control record is attached: a second
// Open under a key that has no channel detaches the ring handle and leaves
// the control handle on the first channel. The reader tries once more after
// its report and then gives up; the writer gives up at once.

class AbsentRing : public ChannelPair {
 protected:
  void SetUp() override {
    ChannelPair::SetUp();
    put(4);
    const std::string nowhere = tandry_test::uniqueKey("nowhere");
    ASSERT_EQ(consumer_->Open(nowhere.c_str()), 0);
    before_ = record();
    reports_.mark();
  }

  void expectUntouched(const std::vector<char>& buffer) {
    EXPECT_TRUE(sameRecord(record(), before_))
        << tandry_test::describe(record());
    EXPECT_EQ(buffer, std::vector<char>(8, '\x5c'));
    EXPECT_EQ(producer_->GetLeftData(), 4);
  }

  CmdBlock before_;
};

TEST_F(AbsentRing, ReaderRetriesOnceThenGivesUp) {
  for (int wait = 0; wait < 2; ++wait) {
    SCOPED_TRACE("wait " + std::to_string(wait));
    reports_.mark();
    std::vector<char> buffer(8, '\x5c');
    EXPECT_EQ(consumer_->ReadBuf(buffer.data(), 2, wait), -1);
    EXPECT_EQ(reports_.sinceMark(), (Names{kReadName, kReadName}));
    expectUntouched(buffer);
  }
}

TEST_F(AbsentRing, WriterGivesUpAtOnce) {
  for (int wait = 0; wait < 2; ++wait) {
    SCOPED_TRACE("wait " + std::to_string(wait));
    reports_.mark();
    std::vector<char> buffer(8, '\x5c');
    EXPECT_EQ(consumer_->WriteBuf(buffer.data(), 2, wait), -1);
    EXPECT_EQ(reports_.sinceMark(), Names{kWriteName});
    expectUntouched(buffer);
  }
}

}  // namespace
}  // namespace tandry_test
