// Peers that die by SIGKILL (on Windows by TerminateProcess, as Task Manager
// ends a process): in the middle of a stream, inside a long copy under the
// ring lock, and both at once. The survivor must never be left
// stuck on the lock, its waits must end on a Stop from a third process, and
// every stream that passes afterwards must arrive whole and in order.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <string>
#include <vector>

#include <csignal>
#if !defined(SIGKILL)
#define SIGKILL 9  // Process::kill ends the process whatever the number
#endif

#if defined(_WIN32)
#include <windows.h>
#endif

#include "channel.h"
#include "rawrecord.h"
#include "sysvipc.h"
#include "tandry_host.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

#if defined(_WIN32)
constexpr int kKilled = 128;  // Process::wait knows no signal there

// The value of the semaphore behind the channel's lock, as the system keeps
// it: 1 free, 0 held, -1 when it cannot be looked at. Qt names it as the
// key file that it would make on Linux.
int lockValue(const std::string& key) {
  struct SemaphoreInformation {
    LONG current;
    LONG maximum;
  };
  using QuerySemaphore = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<QuerySemaphore>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySemaphore")));
  const QString file = QString::fromStdString(semaphoreKeyFile(key));
  const QString name = file.mid(file.lastIndexOf(QLatin1Char('/')) + 1);
  const HANDLE semaphore =
      ::OpenSemaphoreW(SEMAPHORE_ALL_ACCESS, FALSE,
                       reinterpret_cast<const wchar_t*>(name.utf16()));
  if (query == nullptr || semaphore == nullptr) return -1;
  SemaphoreInformation info{-1, -1};
  const LONG status = query(semaphore, 0, &info, sizeof(info), nullptr);
  ::CloseHandle(semaphore);
  return status == 0 ? static_cast<int>(info.current) : -1;
}
#else
constexpr int kKilled = 128 + 9;

int lockValue(const std::string& key) {
  return semaphoreObject(semaphoreKeyFile(key)).value;
}
#endif

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    const std::string why = whyNoPosixProcesses();
    if (!why.empty()) GTEST_SKIP() << why;
#endif
    key_ = uniqueKey("crash");
  }

  PrivateTempDir tmp_;
  std::string key_;
};

// Reads a stream of `total` pattern bytes through `channel` in random chunks
// with wait set, and says where it first went wrong (-1: nowhere).
long long readAndVerify(ITandryFile* channel, long long total,
                        std::uint32_t start, long long& received) {
  std::vector<char> buffer(1 << 20);
  QRandomGenerator random(start);
  received = 0;
  while (received < total) {
    const int want = 1 + static_cast<int>(random.bounded(1 << 20));
    const int got = channel->ReadBuf(buffer.data(), want, 1);
    if (got <= 0) break;
    const long long at = checkPattern(buffer.data(), received, got, start);
    if (at >= 0) return at;
    received += got;
    if (got < want) break;
  }
  return -1;
}

struct KillCase {
  const char* name;
  bool killProducer;
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KilledMidStream : public CrashTest,
                        public ::testing::WithParamInterface<KillCase> {};

// One side dies while the other is in a waiting call. A third process opens
// the key, takes the lock (GetLeftData) and stops the channel: the
// survivor's wait ends with -1 well within a second and what it had read
// was right.
TEST_P(KilledMidStream, SurvivorsWaitEndsOnStopFromAThirdProcess) {
  const long long total = 1LL << 30;  // far more than is streamed before
  constexpr int kLargestChunk = 16384;
  Process producer(peerProgram(), {"create", key_, "65536", "write-random",
                                   std::to_string(total),
                                   std::to_string(kLargestChunk), "1", "11"});
  ASSERT_EQ(producer.readLine(), "create=1");
  Process consumer(
      peerProgram(),
      {"open-wait", key_, "10000", "read-random", std::to_string(total),
       std::to_string(kLargestChunk), "1", "11", "-1"});
  ASSERT_EQ(consumer.readLine(), "open=1");
  ASSERT_EQ(producer.waitForLine("writing"), "writing");
  ASSERT_EQ(consumer.waitForLine("reading"), "reading");

  Process& victim = GetParam().killProducer ? producer : consumer;
  Process& survivor = GetParam().killProducer ? consumer : producer;
  victim.kill(SIGKILL);
  ASSERT_EQ(victim.wait(), kKilled);
  // The survivor waits for its peer: a producer once it has filled the ring,
  // a consumer once less than its largest read is left, which its next read
  // may wait on.
  ASSERT_TRUE(waitUntil([&] {
    CmdBlock record;
    if (!readRecord(key_, record)) return false;
    return GetParam().killProducer ? record.dataLen < kLargestChunk
                                   : record.dataLen == record.bufSize;
  })) << "the survivor neither drained nor filled the ring";

  // The third process stays until the end: its release would set the end
  // mark, and a short read would then end the consumer's wait instead.
  Process third(peerProgram(), {"open", key_, "data", "stop", "hold"});
  EXPECT_EQ(third.readLine(), "open=1");
  EXPECT_EQ(third.readLine().compare(0, 5, "data="), 0)
      << "the lock was left held";
  EXPECT_EQ(third.readLine(), "stop=1");
  QElapsedTimer sinceStop;
  sinceStop.start();
  const std::string last =
      survivor.waitForLine(GetParam().killProducer ? "read=" : "write=", 5000);
  EXPECT_LT(sinceStop.elapsed(), 1000) << last;
  if (GetParam().killProducer)
    EXPECT_NE(last.find(" bad=-1 last=-1"), std::string::npos) << last;
  else
    EXPECT_NE(last.find(" last=-1"), std::string::npos) << last;
  EXPECT_EQ(survivor.wait(), 0);
  EXPECT_EQ(third.readLine(), "hold");
  third.closeInput();
  EXPECT_EQ(third.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Crash, KilledMidStream,
                         ::testing::Values(KillCase{"ProducerKilled", true},
                                           KillCase{"ConsumerKilled", false}),
                         [](const ::testing::TestParamInfo<KillCase>& param) {
                           return std::string(param.param.name);
                         });

// The tandry command receiving from a producer that is killed mid-stream:
// with --timeout it gives up once nothing has moved for that long and ends
// with the exit status for a stopped transfer (3), having written a correct
// prefix of the stream into the part beside the file it was to make.
TEST_F(CrashTest, TandryRecvWithTimeoutEndsWithItsStatusWhenTheProducerDies) {
  const std::string command = TANDRY_COMMAND_FILE;
  if (!fileExists(command)) GTEST_SKIP() << "the tandry command is not built";
  const std::string out = tmp_.path() + "/received";
  Process producer(peerProgram(), {"create", key_, "65536", "write-random",
                                   "1073741824", "16384", "1", "13"});
  ASSERT_EQ(producer.readLine(), "create=1");
  Process recv(command, {"recv", key_, out, "--timeout", "1"});
  ASSERT_EQ(producer.waitForLine("writing"), "writing");
  // Killed once the receiver has written a part of the stream.
  const std::string part = out + ".part";
  ASSERT_TRUE(waitUntil([&] {
    return QFileInfo(QString::fromStdString(part)).size() > 0;
  })) << "nothing reached "
      << part;
  producer.kill(SIGKILL);
  ASSERT_EQ(producer.wait(), kKilled);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(recv.wait(10000), 3);
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_FALSE(fileExists(out));
  const std::string received = readFile(part);
  EXPECT_GT(received.size(), 0u);
  EXPECT_EQ(checkPattern(received.data(), 0,
                         static_cast<long long>(received.size()), 13),
            -1);
}

// A process that copies a 256 MiB ring in and out without pause is killed
// while it holds the ring lock, again and again. Each time the lock comes
// back (on Linux the kernel gives it back; on Windows the next locked call
// takes the dead holder's hold over), the test's own next locked operation
// goes on, the lock is free once afterwards and not twice, the record stays
// sound, and afterwards a stream through the same channel is whole. Every
// other round a new process opens the channel first, whose attach takes the
// lock too.
TEST_F(CrashTest, KilledWhileHoldingTheLockReleasesIt) {
  const int ring = 256 << 20;
  Channel owner;
  ASSERT_EQ(owner->Create(key_.c_str(), ring), 1);

  int killedHolding = 0;
  for (int round = 0; round < 8; ++round) {
    Process looper(peerProgram(), {"open", key_, "copy-loop"});
    ASSERT_EQ(looper.readLine(), "open=1");
    ASSERT_EQ(looper.readLine(), "looping ring=" + std::to_string(ring));
    // Catch the looper inside a copy: the lock's value is 0 while held.
    QElapsedTimer timer;
    timer.start();
    bool held = false;
    while (!held && timer.elapsed() < 5000) held = lockValue(key_) == 0;
    looper.kill(SIGKILL);
    ASSERT_EQ(looper.wait(), kKilled);
    if (held) ++killedHolding;

    if (round % 2 == 1) {
      // A process that comes to the channel now, before any locked call,
      // meets the dead holder's hold in Qt's own attach. It is killed in
      // turn, since its release would set the end mark.
      Process opener(peerProgram(), {"open", key_, "data", "hold"});
      EXPECT_EQ(opener.readLine(5000), "open=1") << "round " << round;
      EXPECT_EQ(opener.readLine(5000).compare(0, 5, "data="), 0);
      opener.kill(SIGKILL);
      EXPECT_EQ(opener.wait(), kKilled);
    }

#if !defined(_WIN32)
    timer.restart();
    while (lockValue(key_) != 1 && timer.elapsed() < 1000) QThread::msleep(1);
    ASSERT_EQ(lockValue(key_), 1)
        << "the lock stays held after its holder died, round " << round;
#endif
    const int held_bytes = owner->GetLeftData();
    EXPECT_EQ(lockValue(key_), 1) << "round " << round;
    EXPECT_EQ(held_bytes + owner->GetLeftSize(), ring);
    CmdBlock record;
    ASSERT_TRUE(readRecord(key_, record));
    EXPECT_EQ(record.writePos,
              (static_cast<long long>(record.readPos) + record.dataLen) % ring)
        << describe(record);
  }
  EXPECT_GE(killedHolding, 6) << "too few kills landed inside the lock";

  // Empty the ring, then stream through the channel the dead processes used.
  std::vector<char> rest(static_cast<std::size_t>(owner->GetLeftData()) + 1);
  if (rest.size() > 1) {
    ASSERT_EQ(owner->ReadBuf(rest.data(), int(rest.size() - 1), 0),
              int(rest.size() - 1));
  }
  const long long total = 48LL << 20;
  Process producer(peerProgram(),
                   {"open", key_, "write-random", std::to_string(total),
                    "1048576", "1", "23", "flush", "drain-wait", "20000"});
  ASSERT_EQ(producer.readLine(), "open=1");
  long long received = 0;
  EXPECT_EQ(readAndVerify(owner.get(), total, 23, received), -1);
  EXPECT_EQ(received, total);
  const std::string written = producer.waitForLine("write=");
  EXPECT_EQ(written.rfind("write=" + std::to_string(total) + " ", 0), 0u)
      << written;
  EXPECT_EQ(producer.wait(), 0);
}

// Producer and consumer both die. Their segments and lock stay behind with
// nobody attached; the next Create under the key removes them and makes a
// fresh channel, a full stream passes, and once both sides are released
// nothing of the key is left in the system.
TEST_F(CrashTest, BothKilledThenCreateStartsCleanAndNothingIsLeft) {
#if defined(_WIN32)
  GTEST_SKIP() << "System V segments outlive their processes; Windows "
                  "objects end with their last handle";
#endif
  std::vector<IpcObject> objects;
  {
    Process producer(peerProgram(), {"create", key_, "65536", "write-random",
                                     "1073741824", "4096", "1", "5"});
    ASSERT_EQ(producer.readLine(), "create=1");
    Process consumer(peerProgram(), {"open-wait", key_, "10000", "read-random",
                                     "1073741824", "4096", "1", "5", "-1"});
    ASSERT_EQ(consumer.readLine(), "open=1");
    ASSERT_EQ(consumer.waitForLine("reading"), "reading");
    producer.kill(SIGKILL);
    consumer.kill(SIGKILL);
    EXPECT_EQ(producer.wait(), kKilled);
    EXPECT_EQ(consumer.wait(), kKilled);
  }
  for (const std::string& k : {key_, key_ + "_cmd"}) {
    const IpcObject segment = segmentObject(segmentKeyFile(k));
    ASSERT_TRUE(segment.exists) << k;
    EXPECT_EQ(segment.attached, 0) << describe(segment);
    objects.push_back(segment);
    const IpcObject lock = semaphoreObject(semaphoreKeyFile(k));
    ASSERT_TRUE(lock.exists) << k;
    objects.push_back(lock);
  }

  const long long total = 32LL << 20;
  {
    Channel producer;
    ASSERT_EQ(producer->Create(key_.c_str(), 1 << 20), 1);
    EXPECT_FALSE(segmentIdExists(objects[0].id)) << "old ring still there";
    EXPECT_FALSE(segmentIdExists(objects[2].id)) << "old record still there";
    for (const std::string& k : {key_, key_ + "_cmd"}) {
      objects.push_back(segmentObject(segmentKeyFile(k)));
      objects.push_back(semaphoreObject(semaphoreKeyFile(k)));
    }
    Process consumer(peerProgram(),
                     {"open", key_, "read-random", std::to_string(total),
                      "65536", "1", "31", "-1"});
    ASSERT_EQ(consumer.readLine(), "open=1");
    std::vector<char> chunk(256 << 10);
    QRandomGenerator random(7);
    for (long long done = 0; done < total;) {
      int n = 1 + static_cast<int>(random.bounded(256 << 10));
      if (n > total - done) n = static_cast<int>(total - done);
      fillPattern(chunk.data(), done, n, 31);
      ASSERT_EQ(producer->WriteBuf(chunk.data(), n, 1), n);
      done += n;
    }
    ASSERT_EQ(producer->Flush(), 1);
    const std::string line = consumer.waitForLine("read=", 30000);
    EXPECT_EQ(line.rfind("read=" + std::to_string(total) + " bad=-1 ", 0), 0u)
        << line;
    EXPECT_EQ(consumer.wait(), 0);
  }
  const std::string listing = ipcsListing();
  ASSERT_FALSE(listing.empty()) << "ipcs could not be run";
  for (const IpcObject& object : objects) {
    EXPECT_FALSE(listingMentions(listing, object))
        << describe(object) << " is still listed:\n"
        << listing;
    EXPECT_FALSE(segmentIdExists(object.id) && object.attached >= 0);
    EXPECT_FALSE(semaphoreIdExists(object.id) && object.value >= 0);
  }
  const QStringList keyFiles = QDir(QString::fromStdString(tmp_.path()))
                                   .entryList({QStringLiteral("qipc_*")});
  EXPECT_TRUE(keyFiles.isEmpty())
      << keyFiles.join(QLatin1Char(' ')).toStdString();
}

// The command learns that its peer is gone from the ring's attach count:
// the survivor's own attachment is then the only one left. Either side may
// be the survivor, and a peer that holds the ring through Qt alone, as a
// host of another build of the library does, counts as well.
TEST_F(CrashTest, RingAttachCountFallsToOneWhenThePeerIsKilled) {
  {
    SCOPED_TRACE("a plain Qt handle");
    const std::string k = key_ + "_q";
    Channel survivor;
    ASSERT_EQ(survivor->Create(k.c_str(), 4096), 1);
    Process peer(peerProgram(), {"qt-attach", k, "hold"});
    ASSERT_EQ(peer.readLine(), "qt-attach=1");
    ASSERT_EQ(peer.readLine(), "hold");
    EXPECT_EQ(TandryPeerCount(survivor.get()), 2);
    peer.kill(SIGKILL);
    EXPECT_EQ(peer.wait(), kKilled);
    EXPECT_EQ(TandryPeerCount(survivor.get()), 1);
  }
  for (const bool survivorCreates : {true, false}) {
    SCOPED_TRACE(survivorCreates ? "producer survives" : "consumer survives");
    const std::string k = key_ + (survivorCreates ? "_p" : "_c");
    Channel survivor;
    EXPECT_EQ(TandryPeerCount(survivor.get()), -1) << "no channel yet";
    EXPECT_EQ(TandryPeerCount(nullptr), -1);
    std::unique_ptr<Process> peer;
    if (survivorCreates) {
      ASSERT_EQ(survivor->Create(k.c_str(), 4096), 1);
      EXPECT_EQ(TandryPeerCount(survivor.get()), 1);
      peer.reset(new Process(peerProgram(), {"open", k, "hold"}));
      ASSERT_EQ(peer->readLine(), "open=1");
    } else {
      peer.reset(new Process(peerProgram(), {"create", k, "4096", "hold"}));
      ASSERT_EQ(peer->readLine(), "create=1");
      ASSERT_EQ(survivor->Open(k.c_str()), 1);
    }
    ASSERT_EQ(peer->readLine(), "hold");
    EXPECT_EQ(TandryPeerCount(survivor.get()), 2);

    peer->kill(SIGKILL);
    EXPECT_EQ(peer->wait(), kKilled);
    EXPECT_EQ(TandryPeerCount(survivor.get()), 1);
  }
}

}  // namespace
}  // namespace tandry_test
