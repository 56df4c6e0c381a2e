// A key used again as soon as its last stream has ended, while processes of
// that stream still hold its channel: a sender that lingers before its
// release (or never releases), a receiver still letting go. The new
// channel gets objects of its own; the old one stays usable by those who
// hold it until they go, and their going takes nothing of the new one.
#include <gtest/gtest.h>
#include <signal.h>
#include <tandry_host.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QString>
#include <cstring>
#include <string>
#include <vector>

#include "channel.h"
#include "sysvipc.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

class KeyReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = whyNoPosixProcesses();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { removeLeftovers(tmp_.path()); }

  PrivateTempDir tmp_;
  const std::string key_ = uniqueKey("reuse");
};

// A sender and a receiver process, each with a fresh object per stream:
// the sender's next Create comes right after its Release, while the
// receiver may still be letting go of the last channel or looking at it.
// Every stream is made, read whole and confirmed, in every run. (On two
// loaded cores this once hung for ever: see the lingering receiver below.)
TEST_F(KeyReuse, StreamsBackToBackOnOneKeyNeverFail) {
  const std::string streams = "25";
  const std::string size = std::to_string(100 * 1000);
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string k = key_ + "_" + std::to_string(run);
    Process sender(peerProgram(), {"send-rounds", k, streams, size});
    Process receiver(peerProgram(), {"receive-rounds", k, streams, size});
    EXPECT_EQ(sender.readLine(60000), "sent=" + streams);
    EXPECT_EQ(receiver.readLine(60000), "received=" + streams);
    EXPECT_EQ(sender.wait(), 0);
    EXPECT_EQ(receiver.wait(), 0);
  }
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

#if !defined(_WIN32)
// Channels whose streams end well leave no semaphore, segment or key file
// behind once their processes have gone, whichever of them let go last. A
// script of peers runs in an IPC namespace of its own, in the test's
// folder, so that every object left in the namespace is one of theirs, also
// one at a key that no key file names any more.
class ObjectsLeft : public KeyReuse {
 protected:
  void SetUp() override {
    KeyReuse::SetUp();
    if (IsSkipped()) return;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for an IPC namespace";
    if (Process("unshare", {"--ipc", "true"}).wait() != 0)
      GTEST_SKIP() << "cannot make an IPC namespace of its own here";
  }

  // Runs `body` (sh, with $P the peer, $K a key of the test's, and
  // `waitfor FILE TEXT`, for up to 30 s), then checks that its output files,
  // read together, are `said`, and that nothing is left in the namespace or the
  // folder.
  void expectNothingLeftAfter(const std::string& body,
                              const std::string& said) {
    const std::string script =
        "cd " + quoted(tmp_.path()) + " || exit 90; export TMPDIR=$PWD;" +
        " P=" + quoted(peerProgram()) + "; K=" + quoted(key_) + ";" +
        " waitfor() { n=0; until grep -q \"$2\" \"$1\"; do sleep 0.01;"
        " n=$((n+1)); [ $n -lt 3000 ] || exit 92; done; };" +
        " mkfifo in1 in2 || exit 91; " + body + "; wait;" +
        " cat out* | tr '\\n' ' '; echo;" +
        " echo semaphores=$(ipcs -s | grep -c '^0x')" +
        " segments=$(ipcs -m | grep -c '^0x');" + " rm -f out* in1 in2; ls -A";
    Process run("unshare", {"--ipc", "sh", "-c", script});
    EXPECT_EQ(run.readLine(120000), said);
    EXPECT_EQ(run.readLine(), "semaphores=0 segments=0");
    std::vector<std::string> files;
    for (std::string line = run.readLine();
         line != "<eof>" && line != "<timeout>"; line = run.readLine())
      files.push_back(line);
    EXPECT_EQ(files, std::vector<std::string>{});
    EXPECT_EQ(run.wait(60000), 0);
  }
};

// A sender and a receiver, 25 streams back to back on one key, four times:
// the receiver may look at the last channel, or half open it, while the
// sender's next Create passes the key on.
TEST_F(ObjectsLeft, AfterStreamsBackToBack) {
  expectNothingLeftAfter(
      "for r in 0 1 2 3; do $P send-rounds $K$r 25 100000 > out$r.1 &"
      " $P receive-rounds $K$r 25 100000 > out$r.2; wait; done",
      "sent=25 received=25 sent=25 received=25 sent=25 received=25 "
      "sent=25 received=25 ");
}

// A consumer that opens after the producer let go makes the locks anew,
// and goes while the first consumer still holds the channel: the first
// one, last to go, takes those locks with it.
TEST_F(ObjectsLeft, AfterAConsumerThatOpenedLateGoesFirst) {
  expectNothingLeftAfter(
      "$P create $K 4096 setsize 3 writebytes abc 1 flush hold release"
      " < in1 > out1 & exec 3> in1; waitfor out1 hold;"
      " $P open $K hold release < in2 > out2 & exec 4> in2;"
      " waitfor out2 hold; echo >&3; waitfor out1 release=;"
      " $P open $K readbytes 3 1 release > out3; echo >&4",
      "create=1 setsize=1 writebytes=3 flush=1 hold release=0 "
      "open=1 hold release=0 open=1 readbytes=3 abc release=0 ");
}

// The sender of an ended stream holds its channel while the next sender
// takes the key, uses it and lets go, and is then killed: the next Create
// of the key takes the old channel's locks away.
TEST_F(ObjectsLeft, AfterALingeringSenderIsKilled) {
  expectNothingLeftAfter(
      "$P create $K 4096 setsize 3 writebytes old 1 flush hold"
      " < in1 > out1 & L=$!; exec 3> in1; waitfor out1 hold;"
      " $P open $K readbytes 3 1 > out2; $P create $K 4096 release > out3;"
      " kill -9 $L; wait $L; $P create $K 4096 release > out4",
      "create=1 setsize=1 writebytes=3 flush=1 hold open=1 readbytes=3 old "
      "create=1 release=0 create=1 release=0 ");
}

#endif  // !_WIN32

// How the sender of the old stream ends, after the new channel is made.
struct Lingering {
  const char* name;
  std::vector<std::string> end;  // its last operations
  std::vector<std::string> said;
};

void PrintTo(const Lingering& c, std::ostream* out) { *out << c.name; }

class LingeringSender : public KeyReuse,
                        public ::testing::WithParamInterface<Lingering> {};

TEST_P(LingeringSender, KeepsItsChannelAndTheKeyGoesToTheNextSender) {
  std::vector<std::string> script = {"create", key_,         "4096",  "setsize",
                                     "3",      "writebytes", "old",   "1",
                                     "flush",  "hold",       "flush", "isend"};
  script.insert(script.end(), GetParam().end.begin(), GetParam().end.end());
  Process lingerer(peerProgram(), script);
  ASSERT_EQ(lingerer.readLine(), "create=1");
  ASSERT_EQ(lingerer.readLine(), "setsize=1");
  ASSERT_EQ(lingerer.readLine(), "writebytes=3");
  ASSERT_EQ(lingerer.readLine(), "flush=1");
  ASSERT_EQ(lingerer.readLine(), "hold");
  {
    Process reader(peerProgram(), {"open", key_, "readbytes", "3", "1"});
    EXPECT_EQ(reader.readLine(), "open=1");
    EXPECT_EQ(reader.readLine(), "readbytes=3 old");
    EXPECT_EQ(reader.wait(), 0);
  }
  const int oldLock = semaphoreId(key_);

  // The stream has ended; its sender still holds the channel.
  Channel next;
  ASSERT_EQ(next->Create(key_.c_str(), 4096), 1);
  const int newLock = semaphoreId(key_);
  EXPECT_NE(newLock, oldLock) << "the new channel shares the lock";
  EXPECT_EQ(next->SetISOSize(3), true);
  EXPECT_EQ(next->WriteBuf("new", 3, 0), 3);

  // The old sender's end touches nothing of the new channel: it neither
  // blocks nor fails, and takes no key file or lock with it.
  lingerer.writeLine("");
  EXPECT_EQ(lingerer.readLine(), "flush=1");
  EXPECT_EQ(lingerer.readLine(), "isend=1");
  for (const std::string& line : GetParam().said)
    EXPECT_EQ(lingerer.readLine(), line);
  EXPECT_EQ(lingerer.wait(), 0);
  EXPECT_EQ(semaphoreId(key_), newLock) << "the old sender took the lock";

  // A receiver that comes only now finds the new channel and its lock.
  Process receiver(peerProgram(),
                   {"open", key_, "getsize", "readbytes", "3", "1"});
  EXPECT_EQ(receiver.readLine(), "open=1");
  EXPECT_EQ(receiver.readLine(), "getsize=3");
  EXPECT_EQ(receiver.readLine(), "readbytes=3 new");
  EXPECT_EQ(receiver.wait(), 0);
  EXPECT_EQ(semaphoreId(key_), newLock);
  EXPECT_EQ(semaphoreValue(key_), 1);
  EXPECT_EQ(segmentAttachCount(key_), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Reuse, LingeringSender,
    ::testing::Values(
        // It ends without a release: the system lets go of its segments.
        Lingering{"ExitsWithoutRelease", {"exit", "0"}, {}},
        // It releases late: Qt removes by name what it made.
        Lingering{"ReleasesLate", {"release"}, {"release=0"}}),
    [](const ::testing::TestParamInfo<Lingering>& p) {
      return std::string(p.param.name);
    });

#if !defined(_WIN32)
// Whatever takes away the locks of a channel whose key went to the next
// sender while a process of its ended stream still held it, once that
// process has been killed: no key file names those locks any more.
struct Sweep {
  const char* name;
  // The next sender holds its channel until the sweep (and lets go
  // afterwards, unless the sweep is its release); else it lets go before
  // the old sender is killed.
  bool nextHolds;
  void (*run)(const std::string& key, Channel& next);
};

void PrintTo(const Sweep& c, std::ostream* out) { *out << c.name; }

int countChannels() {
  return TandryListChannels([](void*, const TandryChannelInfo*) { return 1; },
                            nullptr);
}

class KilledLingerer : public KeyReuse,
                       public ::testing::WithParamInterface<Sweep> {};

TEST_P(KilledLingerer, LeavesNoLockThatTheNextSweepDoesNotTake) {
  Process lingerer(peerProgram(),
                   {"create", key_, "4096", "setsize", "3", "writebytes", "old",
                    "1", "flush", "hold", "flush", "hold"});
  ASSERT_EQ(lingerer.readLine(), "create=1");
  ASSERT_EQ(lingerer.readLine(), "setsize=1");
  ASSERT_EQ(lingerer.readLine(), "writebytes=3");
  ASSERT_EQ(lingerer.readLine(), "flush=1");
  ASSERT_EQ(lingerer.readLine(), "hold");
  {
    Process reader(peerProgram(), {"open", key_, "readbytes", "3", "1"});
    EXPECT_EQ(reader.readLine(), "open=1");
    EXPECT_EQ(reader.readLine(), "readbytes=3 old");
    EXPECT_EQ(reader.wait(), 0);
  }
  const std::string controlKey = key_ + "_cmd";
  const int oldLocks[] = {semaphoreId(key_), semaphoreId(controlKey)};
  ASSERT_NE(oldLocks[0], -1);
  ASSERT_NE(oldLocks[1], -1);

  Channel next;
  ASSERT_EQ(next->Create(key_.c_str(), 4096), 1);
  const int newLock = semaphoreId(key_);
  ASSERT_NE(newLock, oldLocks[0]);

  // While the old sender lives, nothing sweeps its locks: neither a
  // listing nor a Create that the live channel refuses.
  EXPECT_GE(countChannels(), 1);
  {
    Channel refused;
    EXPECT_EQ(refused->Create(key_.c_str(), 4096), 0);
  }
  if (!GetParam().nextHolds) {
    EXPECT_EQ(next.release(), 0);
  }
  lingerer.writeLine("");
  EXPECT_EQ(lingerer.readLine(), "flush=1") << "its lock was taken away";
  ASSERT_EQ(lingerer.readLine(), "hold");

  lingerer.kill(SIGKILL);
  EXPECT_EQ(lingerer.wait(), 128 + SIGKILL);
  for (const int id : oldLocks)
    ASSERT_TRUE(semaphoreIdExists(id)) << "nothing was left to sweep";

  GetParam().run(key_, next);
  for (const int id : oldLocks) EXPECT_FALSE(semaphoreIdExists(id));
  if (next.get() != nullptr) {
    // The live channel keeps its lock, and it works.
    EXPECT_EQ(semaphoreId(key_), newLock);
    EXPECT_EQ(next->GetLeftSize(), 4096);
    EXPECT_EQ(semaphoreValue(key_), 1);
    EXPECT_EQ(next.release(), 0);
  }
  std::vector<std::string> files;
  for (const QString& name :
       QDir(QString::fromStdString(tmp_.path()))
           .entryList({QStringLiteral("tandry_passed_*")}, QDir::Files))
    files.push_back(name.toStdString());
  EXPECT_EQ(files, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Reuse, KilledLingerer,
    ::testing::Values(
        // The key's next sender.
        Sweep{
            "NextCreate", false,
            [](const std::string& key, Channel&) {
              Process sender(peerProgram(), {"create", key, "4096", "release"});
              EXPECT_EQ(sender.readLine(), "create=1");
              EXPECT_EQ(sender.readLine(), "release=0");
              EXPECT_EQ(sender.wait(), 0);
            }},
        // The last process of any channel of the key as it lets go.
        Sweep{"NextRelease", true,
              [](const std::string&, Channel& next) {
                EXPECT_EQ(next.release(), 0);
              }},
        // A listing, while the next channel is live.
        Sweep{"Listing", true,
              [](const std::string&, Channel&) {
                EXPECT_EQ(countChannels(), 1);
              }},
        // The removal of the key's leftover, which counts the two locks.
        Sweep{"RemoveLeftover", false,
              [](const std::string& key, Channel&) {
                TandryRemoved removed;
                std::memset(&removed, 0, sizeof removed);
                removed.size = sizeof removed;
                EXPECT_EQ(TandryRemoveLeftover(key.c_str(), &removed),
                          TANDRY_REMOVE_DONE);
                EXPECT_EQ(removed.semaphores, 2);
                EXPECT_GE(removed.files, 2);
                EXPECT_EQ(removed.segments, 0);
                EXPECT_EQ(TandryRemoveLeftover(key.c_str(), &removed),
                          TANDRY_REMOVE_NOT_FOUND);
              }}),
    [](const ::testing::TestParamInfo<Sweep>& p) {
      return std::string(p.param.name);
    });
#endif  // !_WIN32

// The receiver of a stream still holds its channel after confirming it
// (it lets go later) while the sender lets go and makes the next channel
// on the key. The receiver keeps the lock it took. Had the sender taken the
// lock with it, the receiver's next call would make one anew by name, at a
// key file that nobody checked and whose System V key may name a leftover
// semaphore that is held for ever: the receiver then waited there for
// ever, inside its release and with the key's setup lock held, while the
// next stream's sender waited for room, in the stress test above.
TEST_F(KeyReuse, ALingeringReceiverKeepsItsLockWhenTheSenderMovesOn) {
  Channel first;
  ASSERT_EQ(first->Create(key_.c_str(), 4096), 1);
  ASSERT_TRUE(first->SetISOSize(3));
  ASSERT_EQ(first->WriteBuf("old", 3, 0), 3);
  Process receiver(peerProgram(),
                   {"open", key_, "readbytes", "3", "1", "setsize", "-4",
                    "hold", "getsize", "release"});
  ASSERT_EQ(receiver.readLine(), "open=1");
  ASSERT_EQ(receiver.readLine(), "readbytes=3 old");
  ASSERT_EQ(receiver.readLine(), "setsize=1");
  ASSERT_EQ(receiver.readLine(), "hold");
  const int oldLock = semaphoreId(key_);
  ASSERT_NE(oldLock, -1);
  EXPECT_EQ(first->GetISOSize(), ~3LL);
  EXPECT_EQ(first.release(), 0);
  EXPECT_TRUE(semaphoreIdExists(oldLock))
      << "the sender took the receiver's lock with it";

  Channel next;
  ASSERT_EQ(next->Create(key_.c_str(), 4096), 1);
  const int newLock = semaphoreId(key_);
  EXPECT_NE(newLock, oldLock);
  receiver.writeLine("");
  EXPECT_EQ(receiver.readLine(), "getsize=-4");
  EXPECT_EQ(receiver.readLine(), "release=0");
  EXPECT_EQ(receiver.wait(), 0);
  // The last one of the old channel took its locks with it, and nothing of
  // the new one.
  EXPECT_FALSE(semaphoreIdExists(oldLock));
  EXPECT_EQ(semaphoreId(key_), newLock);
  EXPECT_EQ(semaphoreValue(key_), 1);
}

// A stream under way keeps its key: no end mark, no stop, its sender and
// receiver there, bytes in the ring.
TEST_F(KeyReuse, AStreamUnderWayKeepsItsKey) {
  Process sender(peerProgram(),
                 {"create", key_, "4096", "writebytes", "abc", "1", "hold"});
  ASSERT_EQ(sender.readLine(), "create=1");
  ASSERT_EQ(sender.readLine(), "writebytes=3");
  ASSERT_EQ(sender.readLine(), "hold");
  Process receiver(peerProgram(), {"open", key_, "hold"});
  ASSERT_EQ(receiver.readLine(), "open=1");
  Channel second;
  EXPECT_EQ(second->Create(key_.c_str(), 4096), 0);
  receiver.writeLine("");
  sender.writeLine("");
  EXPECT_EQ(receiver.wait(), 0);
  EXPECT_EQ(sender.wait(), 0);
}

}  // namespace
}  // namespace tandry_test
