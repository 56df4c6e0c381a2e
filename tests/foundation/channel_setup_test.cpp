// Making, opening and ending a channel across two processes: the record
// right after Create, every outcome of Create and Open with what it leaves
// attached and what it reports, the end mark set by Flush and by Release,
// and objects that share nothing.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <cstring>

#include "foundationtest.h"
#include "rawrecord.h"
#include "sysvipc.h"

namespace tandry_test {
namespace {

class ChannelSetup : public FoundationTest {
 protected:
  // Attachments to the ring and control segments, for tests that check
  // what an outcome leaves attached.
  void expectAttached(int ring, int control) {
    if (!tandry_test::systemVAvailable()) return;
    EXPECT_EQ(tandry_test::segmentAttachCount(key), ring) << "ring segment";
    EXPECT_EQ(tandry_test::segmentAttachCount(cmdKey), control)
        << "control segment";
  }

  QStringList tempEntries() const {
    return QDir(QString::fromStdString(tmp.path()))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                   QDir::NoDotAndDotDot);
  }
};

TEST_F(ChannelSetup, RecordAfterCreateIsTheSameInProducerAndConsumer) {
  auto producer = peer({"create", key, "4096", "hold", "getsize", "left",
                        "data", "isstoped", "isend", "hold"});
  ASSERT_EQ(producer->readLine(), "create=1");
  ASSERT_EQ(producer->readLine(), "hold");

  CmdBlock record;
  ASSERT_TRUE(readRecord(key, record));
  EXPECT_EQ(tandry_test::describe(record),
            "endFlag=0 isoSize=-1 readPos=0 writePos=0 reserved=0 "
            "bufSize=4096 stopFlag=0 dataLen=0");

  Channel consumer;
  ASSERT_EQ(consumer->Open(key.c_str()), 1);
  expectAttached(2, 2);
  EXPECT_EQ(consumer->GetISOSize(), -1);
  EXPECT_EQ(consumer->GetLeftSize(), 4096);
  EXPECT_EQ(consumer->GetLeftData(), 0);
  EXPECT_EQ(consumer->IsStoped(), 0);
  EXPECT_EQ(consumer->IsEnd(), 0);

  producer->writeLine("");
  EXPECT_EQ(producer->readLine(), "getsize=-1");
  EXPECT_EQ(producer->readLine(), "left=4096");
  EXPECT_EQ(producer->readLine(), "data=0");
  EXPECT_EQ(producer->readLine(), "isstoped=0");
  EXPECT_EQ(producer->readLine(), "isend=0");
  EXPECT_EQ(producer->readLine(), "hold");
  finish(producer);
  EXPECT_EQ(reports(), Names{});
}

TEST_F(ChannelSetup, CreateSucceedsAttachedToBothAndReleaseEndsThem) {
  Channel producer;
  ASSERT_EQ(producer->Create(key.c_str(), 4096), 1);
  expectAttached(1, 1);
  EXPECT_EQ(producer.release(), 0);
  expectAttached(-1, -1);
  EXPECT_EQ(reports(), Names{});
}

TEST_F(ChannelSetup, CreateFailsWhileALiveProcessHoldsTheChannel) {
  auto owner = peer({"create", key, "4096", "setsize", "77", "hold", "getsize",
                     "left", "isend"});
  ASSERT_EQ(owner->readLine(), "create=1");
  ASSERT_EQ(owner->readLine(), "setsize=1");
  ASSERT_EQ(owner->readLine(), "hold");
  CmdBlock before;
  ASSERT_TRUE(readRecord(key, before));

  Channel second;
  EXPECT_EQ(second->Create(key.c_str(), 8192), 0);
  EXPECT_EQ(reports(), Names{"TandryFileImp::Create"});
  expectAttached(1, 1);  // the owner alone
  CmdBlock after;
  ASSERT_TRUE(readRecord(key, after));
  EXPECT_EQ(std::memcmp(&before, &after, sizeof(CmdBlock)), 0)
      << tandry_test::describe(after);

  // The failed object never had a channel: its release sets no end mark.
  EXPECT_EQ(second.release(), 0);
  owner->writeLine("");
  EXPECT_EQ(owner->readLine(), "getsize=77");
  EXPECT_EQ(owner->readLine(), "left=4096");
  EXPECT_EQ(owner->readLine(), "isend=0");
  EXPECT_EQ(owner->wait(), 0);
  EXPECT_EQ(reports(), Names{"TandryFileImp::Create"});
}

TEST_F(ChannelSetup, CreateWithOnlyTheControlSegmentHeldKeepsTheNewRing) {
  holder(cmdKey, sizeof(CmdBlock));
  const char zeros[sizeof(CmdBlock)] = {};

  Channel producer;
  EXPECT_EQ(producer->Create(key.c_str(), 4096), 0);
  EXPECT_EQ(reports(), Names{"TandryFileImp::Create"});
  // The ring it made stays attached to this object; the held control
  // segment is not written.
  expectAttached(1, 1);
  CmdBlock record;
  ASSERT_TRUE(readRecord(key, record));
  EXPECT_EQ(std::memcmp(&record, zeros, sizeof(CmdBlock)), 0)
      << tandry_test::describe(record);

  EXPECT_EQ(producer.release(), 0);
  expectAttached(-1, 1);
  EXPECT_EQ(reports(), Names{"TandryFileImp::Create"});
}

// Each way a Create fails reports from its own line, so that the log tells
// which step failed, and carries the system's reason as its code: a size
// the system refuses (EINVAL), a control segment or a ring that a live
// process holds (EEXIST), a key that is not text (EILSEQ).
TEST_F(ChannelSetup, EachCreateFailureReportsFromItsOwnLineWithItsReason) {
  auto owner = peer({"create", key + "_live", "4096", "hold"});
  ASSERT_EQ(owner->readLine(), "create=1");
  ASSERT_EQ(owner->readLine(), "hold");
  holder(key + "_ctl_cmd", sizeof(CmdBlock));
  struct Case {
    const char* name;
    std::string key;
    int size;
    const char* code;
  };
  const Case cases[] = {
      {"size refused", key + "_zero", 0, "00000016"},
      {"control segment held", key + "_ctl", 4096, "00000011"},
      {"ring held by a live channel", key + "_live", 4096, "00000011"},
      {"key not text", key + "\xff", 4096, "00000054"},
  };
  std::vector<int> lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Channel producer;
    EXPECT_EQ(producer->Create(c.key.c_str(), c.size), 0);
    bool wellFormed = true;
    const std::vector<Report> all = readReports(tmp.firstLog(), wellFormed);
    ASSERT_EQ(all.size(), lines.size() + 1);
    EXPECT_EQ(all.back().name, "TandryFileImp::Create");
#if !defined(_WIN32)
    // Windows reports the GetLastError of the segment's call instead.
    EXPECT_EQ(all.back().code, c.code);
#endif
    for (int line : lines) EXPECT_NE(all.back().line, line);
    lines.push_back(all.back().line);
  }
}

// A channel whose record is not written yet (a producer's Create caught
// between making the control segment and filling it in: every byte 0), or
// whose control segment is too small to hold a record, is no channel. Open
// answers 0 without a report and keeps neither segment attached, so that a
// consumer that polls never reads a size of 0 where -1 was meant.
TEST_F(ChannelSetup, OpenOfAHalfMadeChannelFailsAndLetsGo) {
  struct Case {
    const char* name;
    int controlSize;
  };
  const Case cases[] = {{"record not written yet", int(sizeof(CmdBlock))},
                        {"control segment too small", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string k = key + "_" + std::to_string(c.controlSize);
    Process* ring = holder(k, 4096);
    Process* control = holder(k + "_cmd", c.controlSize);
    Channel consumer;
    EXPECT_EQ(consumer->Open(k.c_str()), 0);
    if (tandry_test::systemVAvailable()) {
      EXPECT_EQ(tandry_test::segmentAttachCount(k), 1) << "ring segment";
      EXPECT_EQ(tandry_test::segmentAttachCount(k + "_cmd"), 1)
          << "control segment";
    }
    EXPECT_EQ(consumer.release(), 0);
    ring->writeLine("");
    control->writeLine("");
  }
  EXPECT_EQ(reports(), Names{});
}

TEST_F(ChannelSetup, OpenBeforeAnyCreateTouchesNothing) {
  Channel consumer;
  EXPECT_EQ(consumer->Open(key.c_str()), 0);
  // No segment and, above all, no semaphore of the key: a handle that made
  // one would own it and remove it later under a producer's feet.
  EXPECT_EQ(tempEntries(), QStringList{});
  if (tandry_test::systemVAvailable()) {
    EXPECT_EQ(tandry_test::semaphoreId(key), -1);
  }
  EXPECT_EQ(consumer.release(), 0);
  EXPECT_EQ(tempEntries(), QStringList{});
}

TEST_F(ChannelSetup, OpenWithOnlyTheRingSegmentKeepsTheRingAttached) {
  holder(key, 4096);
  Channel consumer;
  EXPECT_EQ(consumer->Open(key.c_str()), 0);
  expectAttached(2, -1);
  EXPECT_EQ(consumer.release(), 0);
  expectAttached(1, -1);
  EXPECT_EQ(reports(), Names{});
}

TEST_F(ChannelSetup, FlushSetsTheEndMarkSeenByBothProcesses) {
  auto producer =
      peer({"create", key, "4096", "hold", "flush", "flush", "isend", "hold"});
  ASSERT_EQ(producer->readLine(), "create=1");
  ASSERT_EQ(producer->readLine(), "hold");
  Channel consumer;
  ASSERT_EQ(consumer->Open(key.c_str()), 1);
  EXPECT_EQ(consumer->IsEnd(), 0);

  producer->writeLine("");
  EXPECT_EQ(producer->readLine(), "flush=1");
  EXPECT_EQ(producer->readLine(), "flush=1");
  EXPECT_EQ(producer->readLine(), "isend=1");
  EXPECT_EQ(producer->readLine(), "hold");
  EXPECT_EQ(consumer->IsEnd(), 1);
  CmdBlock record;
  ASSERT_TRUE(readRecord(key, record));
  EXPECT_EQ(record.endFlag, 1);
  finish(producer);
  EXPECT_EQ(reports(), Names{});
}

TEST_F(ChannelSetup, ReleasingTheConsumerSetsTheEndMark) {
  auto producer = peer({"create", key, "4096", "hold", "isend", "hold"});
  ASSERT_EQ(producer->readLine(), "create=1");
  ASSERT_EQ(producer->readLine(), "hold");
  Channel consumer;
  ASSERT_EQ(consumer->Open(key.c_str()), 1);
  EXPECT_EQ(consumer.release(), 0);
  expectAttached(1, 1);

  producer->writeLine("");
  EXPECT_EQ(producer->readLine(), "isend=1");
  finish(producer);
  EXPECT_EQ(reports(), Names{});
}

TEST_F(ChannelSetup, ReleasingTheProducerLeavesTheChannelToTheConsumer) {
  auto producer = peer(
      {"create", key, "4096", "setsize", "1234", "hold", "release", "hold"});
  ASSERT_EQ(producer->readLine(), "create=1");
  ASSERT_EQ(producer->readLine(), "setsize=1");
  ASSERT_EQ(producer->readLine(), "hold");
  Channel consumer;
  ASSERT_EQ(consumer->Open(key.c_str()), 1);

  producer->writeLine("");
  EXPECT_EQ(producer->readLine(), "release=0");
  EXPECT_EQ(producer->readLine(), "hold");
  expectAttached(1, 1);  // the consumer alone keeps both segments
  EXPECT_EQ(consumer->IsEnd(), 1);
  EXPECT_EQ(consumer->GetISOSize(), 1234);
  EXPECT_EQ(consumer->GetLeftSize(), 4096);
  finish(producer);

  EXPECT_EQ(consumer.release(), 0);
  expectAttached(-1, -1);
  EXPECT_EQ(reports(), Names{});
}

// An object that holds a channel and is asked to Create under another key
// leaves its channel as a release would (the peer sees the end mark and is
// then alone on it) and makes the new one. Only a Create under the key it
// already holds is refused.
TEST_F(ChannelSetup, CreateUnderAnotherKeyMovesTheObjectToIt) {
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "after Open" : "after Create");
    const std::string old = key + (opened ? "_o" : "_c");
    const std::string next = old + "_next";
    Channel object;
    Process* peerOfOld;
    if (opened) {
      peerOfOld = peer({"create", old, "4096", "hold", "isend", "hold"});
      ASSERT_EQ(peerOfOld->readLine(), "create=1");
      ASSERT_EQ(object->Open(old.c_str()), 1);
    } else {
      ASSERT_EQ(object->Create(old.c_str(), 4096), 1);
      peerOfOld = peer({"open", old, "hold", "isend", "hold"});
      ASSERT_EQ(peerOfOld->readLine(), "open=1");
    }
    ASSERT_EQ(peerOfOld->readLine(), "hold");

    EXPECT_EQ(object->Create(next.c_str(), 8192), 1);
    peerOfOld->writeLine("");
    EXPECT_EQ(peerOfOld->readLine(), "isend=1");
#if !defined(_WIN32)  // a look at the System V segment
    EXPECT_EQ(tandry_test::segmentAttachCount(old), 1);
#endif
    EXPECT_EQ(object->GetLeftSize(), 8192);
    EXPECT_EQ(object->IsEnd(), 0);
    auto consumer = peer({"open", next, "readbytes", "2", "1"});
    EXPECT_EQ(consumer->readLine(), "open=1");
    EXPECT_EQ(object->WriteBuf("ok", 2, 1), 2);
    EXPECT_EQ(consumer->readLine(), "readbytes=2 ok");
    finish(consumer);
    finish(peerOfOld);

    EXPECT_EQ(object->Create(next.c_str(), 4096), 0);
    EXPECT_EQ(object->GetLeftSize(), 8192) << "the held channel was dropped";
  }
  EXPECT_EQ(reports(),
            (Names{"TandryFileImp::Create", "TandryFileImp::Create"}));
}

// A producer that lets go first leaves the channel's lock to the consumers
// that still hold the channel. Had it taken the lock with it, as the owner
// that Qt's create makes of its handle does, a consumer's next lock would
// make one anew by name, at a key file that nobody checked and where a
// leftover semaphore held for ever may sit. A consumer that opens
// afterwards takes the same lock, reads what is left, and once the last
// consumer is gone nothing of the key is left.
TEST_F(ChannelSetup, OpenAfterTheProducerLetGoReadsTheRestAndLeavesNothing) {
  const bool systemV = tandry_test::systemVAvailable();
  auto producer = peer({"create", key, "4096", "writebytes", "abc", "0",
                        "flush", "hold", "release", "hold"});
  ASSERT_EQ(producer->readLine(), "create=1");
  ASSERT_EQ(producer->readLine(), "writebytes=3");
  ASSERT_EQ(producer->readLine(), "flush=1");
  ASSERT_EQ(producer->readLine(), "hold");
  Channel first;
  ASSERT_EQ(first->Open(key.c_str()), 1);
  const int lock = systemV ? tandry_test::semaphoreId(key) : -1;
  producer->writeLine("");
  ASSERT_EQ(producer->readLine(), "release=0");
  if (systemV) {
    ASSERT_NE(lock, -1);
    EXPECT_EQ(tandry_test::semaphoreId(key), lock)
        << "the lock went with its maker while a consumer held the channel";
  }
  EXPECT_EQ(first->GetISOSize(), -1);

  Channel late;
  ASSERT_EQ(late->Open(key.c_str()), 1);
  char out[8] = {};
  EXPECT_EQ(late->ReadBuf(out, 8, 0), 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  if (systemV) {
    EXPECT_EQ(tandry_test::semaphoreId(key), lock);
    EXPECT_EQ(tandry_test::semaphoreValue(key), 1);
  }
  EXPECT_EQ(first.release(), 0);
  EXPECT_EQ(late.release(), 0);
  finish(producer);
  if (systemV) {
    EXPECT_FALSE(tandry_test::semaphoreIdExists(lock));
    EXPECT_EQ(tandry_test::semaphoreId(key), -1);
    expectAttached(-1, -1);
    const QStringList left =
        QDir(QString::fromStdString(tmp.path()))
            .entryList({QStringLiteral("qipc_*"), QStringLiteral("tandry_*")});
    EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(' ')).toStdString();
  }
  EXPECT_EQ(reports(), Names{});
}

TEST_F(ChannelSetup, ReleaseReturnsZeroWhateverTheObjectDid) {
  holder(key + "_ring_only", 64);
  Channel live;
  ASSERT_EQ(live->Create(key.c_str(), 64), 1);

  struct Case {
    const char* what;
    void (*use)(ITandryFile*, const std::string& key);
  };
  const Case cases[] = {
      {"nothing", [](ITandryFile*, const std::string&) {}},
      {"created",
       [](ITandryFile* f, const std::string& k) {
         f->Create((k + "_own").c_str(), 64);
       }},
      {"opened",
       [](ITandryFile* f, const std::string& k) { f->Open(k.c_str()); }},
      {"failed to create",
       [](ITandryFile* f, const std::string& k) { f->Create(k.c_str(), 64); }},
      {"failed to open",
       [](ITandryFile* f, const std::string& k) {
         f->Open((k + "_missing").c_str());
       }},
      {"half opened",
       [](ITandryFile* f, const std::string& k) {
         f->Open((k + "_ring_only").c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Channel object;
    ASSERT_NE(object.get(), nullptr);
    c.use(object.get(), key);
    EXPECT_EQ(object.release(), 0);
  }
}

TEST_F(ChannelSetup, FreshObjectReleasedTouchesNoMemoryAndWritesNoLog) {
  Channel object;
  EXPECT_EQ(object.release(), 0);
  EXPECT_EQ(tempEntries(), QStringList{});
}

TEST_F(ChannelSetup, TwoObjectsShareNothing) {
  Channel first;
  Channel second;
  ASSERT_EQ(first->Create(key.c_str(), 4096), 1);
  ASSERT_TRUE(first->SetISOSize(5));

  // The second object is still fresh: no size, no channel to end or stop.
  EXPECT_EQ(second->GetISOSize(), -1);
  EXPECT_EQ(second->Flush(), 0);
  EXPECT_EQ(second->Stop(), 0);
  EXPECT_EQ(reports(), (Names{"TandryFileImp::Flush", "TandryFileImp::Stop"}));

  EXPECT_EQ(first->GetISOSize(), 5);
  EXPECT_EQ(first->IsEnd(), 0);
  EXPECT_EQ(first->IsStoped(), 0);
}

}  // namespace
}  // namespace tandry_test
