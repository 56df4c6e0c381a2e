// Bad arguments across the whole interface: counts at and past the ends of
// the int range and of the ring, null buffers, keys that no file system
// likes, and capacities the machine cannot give. Each gets a defined result
// at once (or, for a wait that only a stop can end, on a Stop from another
// process), never a crash, and leaves the shared record as it was.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <climits>
#include <string>
#include <vector>

#include "channel.h"
#include "rawrecord.h"
#include "sysvipc.h"
#include "tandry_host.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

constexpr int kRing = 4096;
constexpr int kHeld = 10;

// A channel with kHeld bytes in a ring of kRing, between two objects.
class BadArgs : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = uniqueKey("badargs");
    ASSERT_EQ(producer_->Create(key_.c_str(), kRing), 1);
    ASSERT_EQ(consumer_->Open(key_.c_str()), 1);
    ASSERT_EQ(producer_->WriteBuf("0123456789", kHeld, 0), kHeld);
    ASSERT_TRUE(readRecord(key_, before_));
  }
  std::string recordNow() {
    CmdBlock now;
    EXPECT_TRUE(readRecord(key_, now));
    return describe(now);
  }

  PrivateTempDir tmp_;
  std::string key_;
  Channel producer_;
  Channel consumer_;
  CmdBlock before_;
  // The caller's buffer: room for a ring and one byte more, so that no call
  // below may move more than it holds.
  std::vector<char> buffer_ = std::vector<char>(kRing + 1, 'b');
};

struct CountCase {
  const char* name;
  bool write;
  bool nullBuffer;
  int count;
  int expected;
};

void PrintTo(const CountCase& c, std::ostream* out) { *out << c.name; }

class BadCounts : public BadArgs,
                  public ::testing::WithParamInterface<CountCase> {};

TEST_P(BadCounts, WithoutWaitingGiveTheirResultAndChangeNothing) {
  const CountCase& c = GetParam();
  char* data = c.nullBuffer ? nullptr : buffer_.data();
  const int result = c.write ? producer_->WriteBuf(data, c.count, 0)
                             : consumer_->ReadBuf(data, c.count, 0);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(recordNow(), describe(before_));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, BadCounts,
    ::testing::Values(
        CountCase{"WriteZero", true, false, 0, 0},
        CountCase{"WriteMinusOne", true, false, -1, 0},
        CountCase{"WriteIntMin", true, false, INT_MIN, 0},
        CountCase{"WriteIntMax", true, false, INT_MAX, -1},
        CountCase{"WriteJustAboveTheRing", true, false, kRing + 1, -1},
        CountCase{"ReadZero", false, false, 0, 0},
        CountCase{"ReadMinusOne", false, false, -1, 0},
        CountCase{"ReadIntMin", false, false, INT_MIN, 0},
        CountCase{"ReadIntMax", false, false, INT_MAX, 0},
        CountCase{"ReadJustAboveTheRing", false, false, kRing + 1, 0},
        CountCase{"WriteNullBuffer", true, true, 5, -1},
        CountCase{"WriteNullBufferNothing", true, true, 0, 0},
        CountCase{"ReadNullBuffer", false, true, 5, -1},
        CountCase{"ReadNullBufferNothing", false, true, 0, 0}),
    [](const ::testing::TestParamInfo<CountCase>& param) {
      return std::string(param.param.name);
    });

// A read that no ring can satisfy before the end mark waits; a Stop from
// another process ends it with -1 within a second, and only the stop mark
// changed in the record.
TEST_F(BadArgs, ReadsNoRingCanSatisfyWaitUntilAStopFromAnotherProcess) {
  for (int count : {INT_MAX, kRing + 1}) {
    SCOPED_TRACE(count);
    key_ = uniqueKey("badwait");
    Channel producer;
    Channel consumer;
    ASSERT_EQ(producer->Create(key_.c_str(), kRing), 1);
    ASSERT_EQ(consumer->Open(key_.c_str()), 1);
    ASSERT_EQ(producer->WriteBuf("0123456789", kHeld, 0), kHeld);
    CmdBlock expected;
    ASSERT_TRUE(readRecord(key_, expected));
    expected.stopFlag = 1;
    // The stop comes while the read below waits.
    Process stopper(peerProgram(),
                    {"open", key_, "sleep", "300", "stop", "hold"});
    ASSERT_EQ(stopper.readLine(), "open=1");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(consumer->ReadBuf(buffer_.data(), count, 1), -1);
    // The stop comes 300 ms after the peer's line, which reaches this side
    // up to some tens of milliseconds later (under Wine's 32-bit half in a
    // 64-bit prefix, about 60); a read that did not wait returns at once.
    EXPECT_GE(timer.elapsed(), 150) << "the read did not wait";
    EXPECT_LT(timer.elapsed(), 1300) << "the stop did not end the wait";
    EXPECT_EQ(stopper.readLine(), "stop=1");
    EXPECT_EQ(recordNow(), describe(expected));
    stopper.closeInput();
    EXPECT_EQ(stopper.wait(), 0);
  }
}

// A key of 10,000 letters makes a system name far past what a file name may
// hold; the library refuses it on every platform, since Windows would cut the
// ring's and the record's names to one object.
constexpr int kLongKeyWorks = 0;

struct KeyCase {
  const char* name;
  std::string (*make)();
  int expected;  // Create's result; Open's is the same
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class BadKeys : public ::testing::TestWithParam<KeyCase> {
 protected:
  PrivateTempDir tmp_;
};

// Create and Open agree on every key. A key that works carries bytes; none
// puts a key file anywhere but the temporary directory (on Unix, where Qt
// keeps them); one that does not work leaves no segment behind.
TEST_P(BadKeys, CreateAndOpenAgreeAndStayInTheTemporaryDirectory) {
  const KeyCase& c = GetParam();
  const std::string text = c.make ? c.make() : std::string();
  const char* key = c.make ? text.c_str() : nullptr;
  Channel producer;
  Channel consumer;
  EXPECT_EQ(producer->Create(key, kRing), c.expected);
  EXPECT_EQ(consumer->Open(key), c.expected);
  if (c.expected == 1) {
    EXPECT_EQ(producer->WriteBuf("abc", 3, 0), 3);
    char out[3] = {};
    EXPECT_EQ(consumer->ReadBuf(out, 3, 0), 3);
    EXPECT_EQ(std::string(out, 3), "abc");
#if !defined(_WIN32)
    const QStringList files = QDir(QString::fromStdString(tmp_.path()))
                                  .entryList({QStringLiteral("qipc_*")});
    EXPECT_GE(files.size(), 2) << "the key files went somewhere else";
#endif
  } else if (key != nullptr && !text.empty()) {
    EXPECT_FALSE(segmentObject(segmentKeyFile(text)).exists);
  }
}

std::string withSlash() { return "a/b/" + uniqueKey("slash"); }
std::string withDots() { return "../../" + uniqueKey("dots"); }
std::string withSpaces() { return "  with spaces " + uniqueKey("spaces"); }
// UTF-8 text beyond ASCII is an ordinary key; bytes that are not UTF-8 are
// refused, since a decoding host would turn them all into U+FFFD.
std::string nonAscii() {
  return "\xc3\xa9\xf0\x9f\x92\xbf\x01\x7f" + uniqueKey("text");
}
std::string notUtf8() { return "\xe9\xff\x01\x7f" + uniqueKey("bytes"); }
std::string empty() { return std::string(); }
// A key of `length` letters and nothing else, unique to the run: every byte
// counts towards the system name.
std::string lettersOnly(int length) {
  std::string key;
  for (const char c : uniqueKey("limit")) {
    if (c >= '0' && c <= '9') key += static_cast<char>('a' + (c - '0'));
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) key += c;
  }
  key.resize(static_cast<std::size_t>(length), 'k');
  return key;
}
// The limit the command gives its users holds, and is the limit: one letter
// more is too long for the system.
std::string atTheLimit() { return lettersOnly(TandryMaxKeyLength()); }
std::string pastTheLimit() { return lettersOnly(TandryMaxKeyLength() + 1); }
std::string veryLong() {
  std::string key = uniqueKey("long");
  key.resize(10000, 'k');
  return key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BadKeys,
    ::testing::Values(KeyCase{"Null", nullptr, 0}, KeyCase{"Empty", empty, 0},
                      KeyCase{"TenThousandBytes", veryLong, kLongKeyWorks},
                      KeyCase{"LettersUpToTheLimit", atTheLimit, 1},
                      KeyCase{"OneLetterPastTheLimit", pastTheLimit, 0},
                      KeyCase{"Slashes", withSlash, 1},
                      KeyCase{"DotDot", withDots, 1},
                      KeyCase{"Spaces", withSpaces, 1},
                      KeyCase{"NonAsciiText", nonAscii, 1},
                      KeyCase{"BytesThatAreNotUtf8", notUtf8, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& param) {
      return std::string(param.param.name);
    });

// Capacities below 1 are refused with nothing left behind; a ring of one
// byte works; the largest int is either refused or, where the system lends
// that much address space, a working ring of exactly that size.
TEST(BadCapacities, GiveADefinedResult) {
  PrivateTempDir tmp;
  for (int capacity : {0, -1, INT_MIN}) {
    SCOPED_TRACE(capacity);
    const std::string key = uniqueKey("capacity");
    Channel producer;
    EXPECT_EQ(producer->Create(key.c_str(), capacity), 0);
    EXPECT_FALSE(segmentObject(segmentKeyFile(key)).exists);
    Channel consumer;
    EXPECT_EQ(consumer->Open(key.c_str()), 0);
  }
  {
    const std::string key = uniqueKey("capacity");
    Channel producer;
    ASSERT_EQ(producer->Create(key.c_str(), 1), 1);
    EXPECT_EQ(producer->WriteBuf("x", 1, 0), 1);
    EXPECT_EQ(producer->WriteBuf("y", 1, 0), 0);
    char out = 0;
    EXPECT_EQ(producer->ReadBuf(&out, 1, 0), 1);
    EXPECT_EQ(out, 'x');
  }
  {
    const std::string key = uniqueKey("capacity");
    Channel producer;
    const int made = producer->Create(key.c_str(), INT_MAX);
    if (made == 1) {
      EXPECT_EQ(producer->GetLeftSize(), INT_MAX);
      EXPECT_EQ(producer->WriteBuf("z", 1, 0), 1);
      char out = 0;
      EXPECT_EQ(producer->ReadBuf(&out, 1, 0), 1);
      EXPECT_EQ(out, 'z');
    } else {
      EXPECT_EQ(made, 0);
      EXPECT_EQ(producer->GetLeftSize(), 0);
    }
  }
}

}  // namespace
}  // namespace tandry_test
