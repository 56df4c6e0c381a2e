// The status and control operations: their failure values and reports when
// the lock or the record is missing, and the facts of the shared record as
// the other process sees them.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <iterator>

#include "foundationtest.h"
#include "rawrecord.h"
#include "sysvipc.h"

namespace tandry_test {
namespace {

// Runs the status and control operations on a Channel in the test process and, where two sides
// matter, in a peer process scripted by its arguments. The two failure tests walk one table of
// operations and compare each answer with failureValue and each log with the reports that were
// there before. The other tests let the peer stop at "hold" until the test writes it a line, so
// that both processes touch the shared record in a fixed order. Where an answer alone could
// mislead, the raw record is read or written directly.
class StatusOperations : public FoundationTest {};

// One status operation with its result widened to 64 bits, so that one
// table holds them all.
struct Operation {
  const char* name;
  std::function<long long(ITandryFile*)> call;
};

// Each name serves three times: as the trace, as the key for failureValue and as the exact report
// name expected in the log, so it must match what the library writes.
const Operation kOperations[] = {
    {"TandryFileImp::GetISOSize",
     [](ITandryFile* f) { return f->GetISOSize(); }},
    {"TandryFileImp::SetISOSize",
     [](ITandryFile* f) -> long long { return f->SetISOSize(7) ? 1 : 0; }},
    {"TandryFileImp::GetLeftSize",
     [](ITandryFile* f) { return f->GetLeftSize(); }},
    {"TandryFileImp::GetLeftData",
     [](ITandryFile* f) { return f->GetLeftData(); }},
    {"TandryFileImp::Flush", [](ITandryFile* f) { return f->Flush(); }},
    {"TandryFileImp::Stop", [](ITandryFile* f) { return f->Stop(); }},
    {"TandryFileImp::IsStoped", [](ITandryFile* f) { return f->IsStoped(); }},
    {"TandryFileImp::IsEnd", [](ITandryFile* f) { return f->IsEnd(); }},
};

// The default of 0 also covers SetISOSize, whose false the table turns into 0.
long long failureValue(const std::string& name) {
  return name == "TandryFileImp::GetISOSize" ? -1 : 0;
}

TEST_F(StatusOperations, FreshObjectHasNoLockAndNoRecord) {
  // A fresh object's handle has no key, so its lock cannot be taken: the
  // size operations fail silently, the others report.
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    Channel fresh;
    // The log grows over the whole loop, so each operation is checked against what was there
    // before it plus its own report.
    const Names before = reports();
    EXPECT_EQ(op.call(fresh.operator->()), failureValue(op.name));
    const std::string name = op.name;
    const bool silent = name == "TandryFileImp::GetISOSize" ||
                        name == "TandryFileImp::SetISOSize";
    Names expected = before;
    if (!silent) expected.push_back(op.name);
    EXPECT_EQ(reports(), expected);
  }
}

TEST_F(StatusOperations, RecordMissingAfterOpenFoundOnlyTheRing) {
  // Only the segment named by the plain key exists, not the "_cmd" one, so Open answers 0. The
  // fixture keeps the holder alive until TearDown.
  holder(key, 4096);
  Channel halfOpen;
  ASSERT_EQ(halfOpen->Open(key.c_str()), 0);
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    const Names before = reports();
    EXPECT_EQ(op.call(halfOpen.operator->()), failureValue(op.name));
    Names expected = before;
    // Unlike on a fresh object, GetISOSize and SetISOSize are expected to report here too.
    expected.push_back(op.name);
    EXPECT_EQ(reports(), expected);
    // Whoever took the lock to find the record missing gave it back.
    if (tandry_test::systemVAvailable()) {
      EXPECT_EQ(tandry_test::semaphoreValue(key), 1);
    }
  }
  EXPECT_EQ(halfOpen.release(), 0);
  // One report for each table entry, eight in total, shows that neither the failed Open nor the
  // release added one.
  EXPECT_EQ(reports().size(), std::size(kOperations));
}

TEST_F(StatusOperations, SizeCrossesProcessesWholeInBothDirections) {
  // The values catch a lost or sign-extended half: cut to 32 bits, 4294967296 would arrive as 0
  // and 4294967295 as -1. A genuine -1 looks like GetISOSize's failure value, which is why the raw
  // record is compared as well.
  const long long sizes[] = {0x123456789abLL, 4294967296LL, 4294967295LL,
                             LLONG_MAX,       -1,           LLONG_MIN,
                             -4294967297LL};
  std::vector<std::string> args = {"open-wait", key, "5000"};
  // In this half "hold" comes before "getsize", so the producer has stored its value before the
  // peer reads it. In the next half it follows "setsize", so the peer cannot overwrite a value
  // before it is checked.
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    args.insert(args.end(), {"hold", "getsize"});
  }
  for (long long size : sizes) {
    args.insert(args.end(), {"setsize", std::to_string(size), "hold"});
  }
  Channel producer;
  ASSERT_EQ(producer->Create(key.c_str(), 4096), 1);
  auto consumer = peer(args);
  ASSERT_EQ(consumer->readLine(), "open=1");

  for (long long size : sizes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(producer->SetISOSize(size));
    ASSERT_EQ(consumer->readLine(), "hold");
    consumer->writeLine("");
    EXPECT_EQ(consumer->readLine(), "getsize=" + std::to_string(size));
  }
  for (long long size : sizes) {
    SCOPED_TRACE(size);
    EXPECT_EQ(consumer->readLine(), "setsize=1");
    ASSERT_EQ(consumer->readLine(), "hold");
    EXPECT_EQ(producer->GetISOSize(), size);
    CmdBlock record;
    ASSERT_TRUE(tandry_test::readRecord(key, record));
    EXPECT_EQ(record.isoSize, size);
    consumer->writeLine("");
  }
  EXPECT_EQ(consumer->wait(), 0);
  EXPECT_EQ(reports(), Names{});
}

TEST_F(StatusOperations, StopIsSeenByTheOtherProcess) {
  Channel producer;
  ASSERT_EQ(producer->Create(key.c_str(), 4096), 1);
  auto consumer = peer({"open-wait", key, "5000", "isstoped", "hold",
                        "wait-stop", "5000", "stop", "isstoped"});
  ASSERT_EQ(consumer->readLine(), "open=1");
  ASSERT_EQ(consumer->readLine(), "isstoped=0");
  ASSERT_EQ(consumer->readLine(), "hold");

  EXPECT_EQ(producer->Stop(), 1);
  // Stopping a channel that is already stopped still answers 1, here and again from the peer
  // below.
  EXPECT_EQ(producer->Stop(), 1);
  EXPECT_EQ(producer->IsStoped(), 1);
  consumer->writeLine("");
  EXPECT_EQ(consumer->readLine(), "wait-stop=1");
  EXPECT_EQ(consumer->readLine(), "stop=1");
  EXPECT_EQ(consumer->readLine(), "isstoped=1");
  EXPECT_EQ(consumer->wait(), 0);

  CmdBlock record;
  ASSERT_TRUE(tandry_test::readRecord(key, record));
  EXPECT_EQ(record.stopFlag, 1);
  EXPECT_EQ(record.endFlag, 1);  // set by the consumer's release, not by Stop
  EXPECT_EQ(reports(), Names{});
}

TEST_F(StatusOperations, RoomAndHeldBytesOfAFullAndAnEmptyRing) {
  Channel producer;
  ASSERT_EQ(producer->Create(key.c_str(), 8), 1);
  // All 8 bytes are usable: a full ring has 8 - 8 = 0 left, and after 3 are read, 8 - 5 = 3.
  EXPECT_EQ(producer->GetLeftSize(), 8);
  EXPECT_EQ(producer->GetLeftData(), 0);

  auto consumer = peer({"open-wait", key, "5000", "writebytes", "ABCDEFGH", "0",
                        "hold", "readbytes", "3", "0", "hold"});
  ASSERT_EQ(consumer->readLine(), "open=1");
  ASSERT_EQ(consumer->readLine(), "writebytes=8");
  ASSERT_EQ(consumer->readLine(), "hold");
  EXPECT_EQ(producer->GetLeftSize(), 0);
  EXPECT_EQ(producer->GetLeftData(), 8);

  consumer->writeLine("");
  ASSERT_EQ(consumer->readLine(), "readbytes=3 ABC");
  ASSERT_EQ(consumer->readLine(), "hold");
  EXPECT_EQ(producer->GetLeftSize(), 3);
  EXPECT_EQ(producer->GetLeftData(), 5);
  finish(consumer);
}

TEST_F(StatusOperations, DamagedRecordGivesAWrongRoomWithoutOverflow) {
  // bufSize minus dataLen is formed in 64 bits and taken as its low 32
  // bits; a build with the undefined-behaviour sanitizer would stop on a
  // signed 32-bit overflow here.
  struct Case {
    std::int32_t bufSize;
    std::int32_t dataLen;
    int room;
  };
  // For the first case, INT_MIN - 1 is -2147483649, whose low 32 bits are 0x7FFFFFFF, so INT_MAX.
  // In the third, INT_MIN - INT_MAX is -4294967295, which leaves 1.
  const Case cases[] = {
      {INT_MIN, 1, INT_MAX},
      {INT_MAX, -1, INT_MIN},
      {INT_MIN, INT_MAX, 1},
      {0, INT_MIN, INT_MIN},
  };
  Channel producer;
  ASSERT_EQ(producer->Create(key.c_str(), 4096), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bufSize) + " - " + std::to_string(c.dataLen));
    ASSERT_TRUE(tandry_test::writeCounts(key, c.bufSize, c.dataLen));
    EXPECT_EQ(producer->GetLeftSize(), c.room);
    // The held count comes back exactly as stored, even when it is negative.
    EXPECT_EQ(producer->GetLeftData(), c.dataLen);
  }
}

}  // namespace
}  // namespace tandry_test
