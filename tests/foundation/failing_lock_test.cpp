// Every operation that takes the ring lock takes it through one virtual
// member. A subclass makes exactly the Nth lock of one call fail on a live
// channel, which no second process can arrange on purpose, and the table
// below says what each operation answers, what it reports, and that the
// lock is free and the record unchanged afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "logreports.h"
#include "logseam.h"
#include "rawrecord.h"
#include "sysvipc.h"
#include "tandryfileimp.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

class LockFailingChannel : public TandryFileImp {
 public:
  // The lock to refuse, counted from 1 from the last arm(); 0 refuses none.
  void arm(int failAt) {
    failAt_ = failAt;
    locks_ = 0;
  }

 protected:
  bool LockRing() override {
    if (++locks_ == failAt_) return false;
    return TandryFileImp::LockRing();
  }

 private:
  int failAt_ = 0;
  int locks_ = 0;
};

struct LockCase {
  const char* name;
  int failAt;  // which of the call's locks fails
  std::function<long long(ITandryFile&)> call;
  long long result;
  std::vector<std::string> reports;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

// The log's platform calls are the fixture's, so that the reports land in
// the private directory's log although the library's objects are linked
// into the test.
class FailingLock : public LogSeamTest,
                    public ::testing::WithParamInterface<LockCase> {
 protected:
  const std::string key_ = tandry_test::uniqueKey("lockfail");
};

TEST_P(FailingLock, AnswersItsFailureValueAndLeavesTheChannelWhole) {
  const LockCase& c = GetParam();
  LockFailingChannel channel;
  ASSERT_EQ(channel.Create(key_.c_str(), 16), 1);
  ASSERT_TRUE(channel.SetISOSize(77));
  ASSERT_EQ(channel.WriteBuf("held", 4, 0), 4);
  CmdBlock before;
  ASSERT_TRUE(tandry_test::readRecord(key_, before));

  channel.arm(c.failAt);
  EXPECT_EQ(c.call(channel), c.result);
  channel.arm(0);

  EXPECT_EQ(reportNames(firstLog()), c.reports);
  CmdBlock after;
  ASSERT_TRUE(tandry_test::readRecord(key_, after));
  EXPECT_EQ(tandry_test::describe(after), tandry_test::describe(before));
  if (tandry_test::systemVAvailable()) {
    EXPECT_EQ(tandry_test::semaphoreValue(key_), 1) << "the lock stayed held";
  }
  // The next call of every kind goes through.
  char out[4] = {};
  EXPECT_EQ(channel.ReadBuf(out, 4, 0), 4);
  EXPECT_EQ(std::string(out, 4), "held");
  EXPECT_EQ(channel.GetISOSize(), 77);
}

char sink[8];

INSTANTIATE_TEST_SUITE_P(
    Lock, FailingLock,
    ::testing::Values(
        LockCase{"GetISOSize", 1, [](ITandryFile& f) { return f.GetISOSize(); },
                 -1, Names{}},
        LockCase{"SetISOSize", 1,
                 [](ITandryFile& f) -> long long { return f.SetISOSize(5); }, 0,
                 Names{}},
        LockCase{"GetLeftSize", 1,
                 [](ITandryFile& f) -> long long { return f.GetLeftSize(); }, 0,
                 Names{"TandryFileImp::GetLeftSize"}},
        LockCase{"GetLeftData", 1,
                 [](ITandryFile& f) -> long long { return f.GetLeftData(); }, 0,
                 Names{"TandryFileImp::GetLeftData"}},
        LockCase{"Flush", 1,
                 [](ITandryFile& f) -> long long { return f.Flush(); }, 0,
                 Names{"TandryFileImp::Flush"}},
        // The first lock of a write is its look at the room: no room seen,
        // nothing written, as for a full ring.
        LockCase{
            "WriteRoomLook", 1,
            [](ITandryFile& f) -> long long { return f.WriteBuf("ab", 2, 0); },
            0, Names{"TandryFileImp::GetLeftSize"}},
        // The second is the pass that would copy: -1, nothing written.
        LockCase{
            "WriteCopyPass", 2,
            [](ITandryFile& f) -> long long { return f.WriteBuf("ab", 2, 1); },
            -1, Names{}},
        LockCase{
            "ReadHeldLook", 1,
            [](ITandryFile& f) -> long long { return f.ReadBuf(sink, 2, 0); },
            0, Names{"TandryFileImp::GetLeftData"}},
        LockCase{
            "ReadCopyPass", 2,
            [](ITandryFile& f) -> long long { return f.ReadBuf(sink, 2, 1); },
            -1, Names{}}),
    [](const ::testing::TestParamInfo<LockCase>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace tandry_test
