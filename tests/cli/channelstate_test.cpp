// The command against a channel in a state that a second program of the
// test's own puts it in: a control record that is not yet filled in, a
// receiver that leaves without setting the stop mark, and a record damaged
// under a waiting sender.
#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "channel.h"
#include "clirun.h"
#include "movers.h"
#include "rawrecord.h"
#include "sysvipc.h"
#include "tandry.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#endif

namespace {

using tandry_test::Cli;
using tandry_test::kFileThread;
using tandry_test::kLayerMovesTheFile;
using tandry_test::movedBy;
using tandry_test::Mover;
using tandry_test::moverName;

constexpr int kRingBytes = 64 * 1024;

class CliChannelState : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  // Opens the channel that a `tandry send` makes, looking again until it
  // is there.
  bool openWhenThere() {
    for (int attempt = 0; attempt < 500; ++attempt) {
      {
        tandry_test::Channel candidate;
        if (candidate->Open(key_.c_str()) == 1) {
          channel_ = std::move(candidate);
          return true;
        }
      }
      QThread::msleep(10);
    }
    return false;
  }

  // Starts `tandry send` of a 1 MiB image through a ring of 64 KiB, its
  // bytes moved by `mover`, opens its channel and waits until the ring is
  // full, the sender then surely waiting for room. Null when that does not
  // happen.
  std::unique_ptr<Cli> senderAtAFullRing(const Mover& mover) {
    const std::string image = file("image");
    tandry_test::writePatternFile(image, 1024 * 1024, 5);
    std::unique_ptr<Cli> sender(new Cli(movedBy(
        mover, {"send", "--ring", "64K", "--chunk", "16K", key_, image})));
    if (!openWhenThere()) {
      ADD_FAILURE() << "no channel: " << sender->err();
      return nullptr;
    }
    for (int i = 0; i < 500 && channel_->GetLeftSize() > 0; ++i) {
      QThread::msleep(10);
    }
    if (channel_->GetLeftSize() != 0) {
      ADD_FAILURE() << "the ring did not fill up";
      return nullptr;
    }
    return sender;
  }

  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("clistate");
  tandry_test::Channel channel_;
};

#if !defined(_WIN32)
// Takes the channel's lock as a process of the same user may, and gives it
// back at the end (the kernel does so too, should the test die).
class HeldLock {
 public:
  explicit HeldLock(const std::string& key)
      : id_(tandry_test::semaphoreId(key)) {
    struct sembuf take = {0, -1, SEM_UNDO};
    held_ = id_ != -1 && ::semop(id_, &take, 1) == 0;
  }
  ~HeldLock() {
    struct sembuf give = {0, 1, SEM_UNDO};
    if (held_) ::semop(id_, &give, 1);
  }
  bool held() const { return held_; }

 private:
  int id_;
  bool held_ = false;
};
#endif

// A receiver may open the channel between the making of its control record
// and the sender's first store into it. The record is then all zeros, and
// its announced size of 0 must not pass for a complete empty stream.
TEST_F(CliChannelState, ReceiverWaitsForARecordOfZerosToBeFilledIn) {
  ASSERT_EQ(channel_->Create(key_.c_str(), kRingBytes), 1);
  CmdBlock zeros;
  zeros.padding = 0;
  zeros.isoSize = 0;
  ASSERT_TRUE(tandry_test::writeRecord(key_, zeros));

  const std::string copy = file("copy");
  Cli receiver({"recv", "--timeout", "20", key_, copy});
  ASSERT_TRUE(receiver.stillRunningAfter(500))
      << "status " << receiver.wait(1000) << ": " << receiver.err();

  // The sender's own start of the record, then a short stream.
  CmdBlock fresh;
  fresh.padding = 0;
  fresh.bufSize = kRingBytes;
  ASSERT_TRUE(tandry_test::writeRecord(key_, fresh));
  constexpr int kBytes = 100 * 1000;
  std::string bytes(std::size_t(kBytes), '\0');
  tandry_test::fillPattern(&bytes[0], 0, kBytes, 9);
  ASSERT_TRUE(channel_->SetISOSize(kBytes));
  ASSERT_EQ(channel_->WriteBuf(bytes.data(), kBytes, 1), kBytes);
  ASSERT_EQ(channel_->Flush(), 1);
  EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
  EXPECT_TRUE(tandry_test::readFile(copy) == bytes);
}

#if !defined(_WIN32)
// A sender killed with its whole stream in the ring leaves a channel that no
// process holds. A receiver that comes next must not take that stream as
// live: it waits on, and the next sender's stream is the one it receives.
TEST_F(CliChannelState, ReceiverPassesOverAKilledSendersLeftover) {
  {
    tandry_test::Process killed(tandry_test::peerProgram(),
                                {"create", key_, "65536", "setsize", "5",
                                 "writebytes", "stale", "0", "hold"});
    ASSERT_EQ(killed.waitForLine("hold"), "hold");
    killed.kill(SIGKILL);
    EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  }
  const std::string copy = file("copy");
  Cli receiver({"recv", "--timeout", "20", key_, copy});
  ASSERT_TRUE(receiver.stillRunningAfter(500))
      << "status " << receiver.wait(1000) << ": " << receiver.err();
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 100 * 1000, 4);
  Cli sender({"send", key_, image});
  EXPECT_EQ(sender.wait(10000), 0) << sender.err();
  EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
  EXPECT_TRUE(tandry_test::readFile(copy) == tandry_test::readFile(image));
}
#endif

// The release of a receiver's object sets the end mark. One that leaves
// without the stop mark (a receiver of another make, or a stop that was
// lost) must not leave the sender waiting on its full ring for ever,
// whichever way it moves its bytes, and without --timeout.
class CliReceiverLeft : public CliChannelState,
                        public ::testing::WithParamInterface<Mover> {};

TEST_P(CliReceiverLeft, SenderEndsWithStatus3) {
  const std::unique_ptr<Cli> sender = senderAtAFullRing(GetParam());
  ASSERT_NE(sender, nullptr);
  channel_.release();
  EXPECT_EQ(sender->wait(5000), 3) << sender->err();
  EXPECT_NE(sender->err().find("the receiver is gone"), std::string::npos)
      << sender->err();
}

INSTANTIATE_TEST_SUITE_P(Movers, CliReceiverLeft,
                         ::testing::Values(kLayerMovesTheFile, kFileThread),
                         moverName);

// A record damaged while the sender waits for room makes the library refuse
// the next write. The sender must not go on with a gap in the stream, nor
// wait for ever: it stops the channel and ends with status 2, whichever way
// it moves its bytes.
class CliRefusedWrite : public CliChannelState,
                        public ::testing::WithParamInterface<Mover> {};

TEST_P(CliRefusedWrite, SenderStopsAndEndsWithStatus2) {
  const std::unique_ptr<Cli> sender = senderAtAFullRing(GetParam());
  ASSERT_NE(sender, nullptr);
  // Room for 100 bytes, but positions that do not agree with the count.
  CmdBlock damaged;
  ASSERT_TRUE(tandry_test::readRecord(key_, damaged));
  damaged.dataLen = kRingBytes - 100;
  damaged.writePos = (damaged.readPos + 7) % kRingBytes;
  ASSERT_TRUE(tandry_test::writeRecord(key_, damaged));
  EXPECT_EQ(sender->wait(5000), 2) << sender->err();
  EXPECT_NE(sender->err().find("refused a write"), std::string::npos)
      << sender->err();
  EXPECT_EQ(channel_->IsStoped(), 1);
}

INSTANTIATE_TEST_SUITE_P(Movers, CliRefusedWrite,
                         ::testing::Values(kLayerMovesTheFile, kFileThread),
                         moverName);

// A record damaged under a reading receiver makes the library refuse the
// read without the stop mark. The receiver must neither ask again for ever
// nor take it for the end: it stops the channel and ends with status 2,
// whichever way it moves its bytes.
class CliRefusedRead : public CliChannelState,
                       public ::testing::WithParamInterface<Mover> {};

TEST_P(CliRefusedRead, ReceiverStopsAndEndsWithStatus2) {
  ASSERT_EQ(channel_->Create(key_.c_str(), kRingBytes), 1);
  ASSERT_TRUE(channel_->SetISOSize(1000000));
  std::string bytes(1000, '\0');
  tandry_test::fillPattern(&bytes[0], 0, 1000, 9);
  ASSERT_EQ(channel_->WriteBuf(bytes.data(), 1000, 0), 1000);
  const std::string copy = file("copy");
  Cli receiver(movedBy(GetParam(), {"recv", "--chunk", "1000", key_, copy}));
  ASSERT_TRUE(tandry_test::waitForFileSize(copy + ".part", 1000, 10000))
      << receiver.err();
  // More bytes held than a read asks for, at positions that do not agree
  // with the count.
  CmdBlock damaged;
  ASSERT_TRUE(tandry_test::readRecord(key_, damaged));
  damaged.dataLen = 2000;
  damaged.writePos = (damaged.readPos + 7) % kRingBytes;
  ASSERT_TRUE(tandry_test::writeRecord(key_, damaged));
  EXPECT_EQ(receiver.wait(5000), 2) << receiver.err();
  EXPECT_NE(receiver.err().find("refused a read"), std::string::npos)
      << receiver.err();
  EXPECT_EQ(channel_->IsStoped(), 1);
}

INSTANTIATE_TEST_SUITE_P(Movers, CliRefusedRead,
                         ::testing::Values(kLayerMovesTheFile, kFileThread),
                         moverName);

#if !defined(_WIN32)
enum class Blocked {
  WaitingWrite,
  WriteOnAHeldLock,
  CreateOnAHeldLock,
  OpenOnAHeldLock
};

struct BlockedCase {
  const char* name;
  Blocked where;
  int signal;
  const char* said;
  int status;
};

void PrintTo(const BlockedCase& row, std::ostream* out) { *out << row.name; }

class CliBlockedInLibrary : public CliChannelState,
                            public ::testing::WithParamInterface<BlockedCase> {
};

// Whatever the library waits on, a signal ends the command within a second
// or two with status 3 (by SIGQUIT itself after SIGQUIT): the stop mark ends
// a waiting write, and a call that a lock held by another process keeps
// from returning is left behind.
TEST_P(CliBlockedInLibrary, SignalEndsTheCommandWithStatus3) {
  const BlockedCase& c = GetParam();
  std::unique_ptr<Cli> command;
  std::unique_ptr<HeldLock> lock;
  if (c.where == Blocked::WaitingWrite ||
      c.where == Blocked::WriteOnAHeldLock) {
    command = senderAtAFullRing(kLayerMovesTheFile);
    ASSERT_NE(command, nullptr);
    if (c.where == Blocked::WriteOnAHeldLock) {
      lock.reset(new HeldLock(key_));
      ASSERT_TRUE(lock->held());
    }
  } else {
    // A channel of the test's own whose lock it holds: the command's Create
    // or Open has to take that lock to look at the segment.
    ASSERT_EQ(channel_->Create(key_.c_str(), kRingBytes), 1);
    lock.reset(new HeldLock(key_));
    ASSERT_TRUE(lock->held());
    const std::string image = file("image");
    tandry_test::writePatternFile(image, 1000, 5);
    command.reset(c.where == Blocked::CreateOnAHeldLock
                      ? new Cli({"send", key_, image})
                      : new Cli({"recv", key_, file("copy")}));
  }
  // Inside its wait by now: for the lock, where the system counts it among
  // those that wait to take it; or on the full ring, where nothing outside
  // it shows that it has seen its receiver (the test's object), which it
  // looks for every few milliseconds.
  if (lock == nullptr) {
    QThread::msleep(200);
  } else {
    const bool waits = tandry_test::waitUntil([&] {
      return tandry_test::lockWaiters(key_) > 0 ||
             !command->stillRunningAfter(0);
    });
    if (!waits || tandry_test::lockWaiters(key_) <= 0) {
      ASSERT_NE(c.where, Blocked::WriteOnAHeldLock) << command->err();
      GTEST_SKIP() << "the library did not wait on the lock here: "
                   << command->err();
    }
  }
  QElapsedTimer sinceSignal;
  sinceSignal.start();
  command->kill(c.signal);
  EXPECT_EQ(command->wait(5000), c.status) << command->err();
  EXPECT_LT(sinceSignal.elapsed(), 3000);
  EXPECT_NE(command->err().find(c.said), std::string::npos) << command->err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliBlockedInLibrary,
    ::testing::Values(
        BlockedCase{"WaitingWriteOnAFullRing", Blocked::WaitingWrite, SIGINT,
                    "interrupted (SIGINT): the transfer was stopped", 3},
        BlockedCase{"WriteOnAHeldLock", Blocked::WriteOnAHeldLock, SIGTERM,
                    "did not return", 3},
        BlockedCase{"QuitOnAHeldLock", Blocked::WriteOnAHeldLock, SIGQUIT,
                    "quit (SIGQUIT): a call into the library did not return",
                    128 + SIGQUIT},
        BlockedCase{"CreateOnAHeldLock", Blocked::CreateOnAHeldLock, SIGINT,
                    "did not return", 3},
        BlockedCase{"OpenOnAHeldLock", Blocked::OpenOnAHeldLock, SIGTERM,
                    "did not return", 3}),
    [](const ::testing::TestParamInfo<BlockedCase>& param) {
      return std::string(param.param.name);
    });
#endif

}  // namespace
