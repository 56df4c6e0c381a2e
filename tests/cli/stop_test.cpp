// Ending a transfer early: a signal on one side, a peer that is killed, a
// peer that stalls, a key already in use, a channel that never appears.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "clirun.h"
#include "movers.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#define SIGKILL 9  // Cli::signal ends the process with TerminateProcess
#endif

namespace {

using tandry_test::Cli;
using tandry_test::kFileThread;
using tandry_test::kLayerMovesTheFile;
using tandry_test::movedBy;
using tandry_test::Mover;

// 256 KiB go through in four chunks of the sender's --chunk; the sender's
// standard input then stays open, so the transfer is still running.
constexpr std::int64_t kFirstBytes = 256 * 1024;

class CliStop : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  // Where the receiver writes until the whole stream has arrived.
  std::string part() const { return file("copy.part"); }
  // Starts a transfer from the sender's standard input into a file and
  // waits until the first bytes have arrived.
  void startTransfer(const std::vector<std::string>& sendExtra,
                     const std::vector<std::string>& recvExtra) {
    std::vector<std::string> sendArgs = {"send", "--chunk", "64K"};
    sendArgs.insert(sendArgs.end(), sendExtra.begin(), sendExtra.end());
    sendArgs.insert(sendArgs.end(), {key_, "-"});
    std::vector<std::string> recvArgs = {"recv", "--chunk", "64K"};
    recvArgs.insert(recvArgs.end(), recvExtra.begin(), recvExtra.end());
    recvArgs.insert(recvArgs.end(), {key_, file("copy")});
    sender_.reset(new Cli(sendArgs, true));
    receiver_.reset(new Cli(recvArgs));
    std::string first(std::size_t(kFirstBytes), '\0');
    tandry_test::fillPattern(&first[0], 0, kFirstBytes, 4);
    sender_->write(first);
    ASSERT_TRUE(tandry_test::waitForFileSize(part(), kFirstBytes, 10000))
        << sender_->err() << receiver_->err();
  }

  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("clistop");
  std::unique_ptr<Cli> sender_;
  std::unique_ptr<Cli> receiver_;
};

struct SignalCase {
  const char* name;
  int signal;
  bool toSender;
  const char* said;  // by the side that got the signal
  int status;        // of that side: 3, or 128 + 3 when SIGQUIT ends it
};

// A row prints as its name in failures and in the test's listing.
void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }

class CliSignal : public CliStop,
                  public ::testing::WithParamInterface<SignalCase> {};

// The signalled side sets the stop mark; both end with status 3, the
// other one within a second or two of the signal.
TEST_P(CliSignal, OneSideSignalledEndsBoth) {
#if defined(_WIN32)
  GTEST_SKIP() << "POSIX signals";
#else
  const SignalCase& c = GetParam();
  startTransfer({}, {});
  Cli& target = c.toSender ? *sender_ : *receiver_;
  Cli& other = c.toSender ? *receiver_ : *sender_;
  target.kill(c.signal);
  EXPECT_EQ(target.wait(5000), c.status) << target.err();
  EXPECT_EQ(other.wait(5000), 3) << other.err();
  EXPECT_NE(target.err().find(c.said), std::string::npos) << target.err();
  const std::string peer = c.toSender ? "the sender stopped the transfer"
                                      : "the receiver stopped the transfer";
  EXPECT_NE(other.err().find(peer), std::string::npos) << other.err();
  // What arrived is kept in the part, said to be kept, and FILE not made.
  EXPECT_EQ(tandry_test::fileSize(part()), kFirstBytes);
  EXPECT_FALSE(tandry_test::fileExists(file("copy")));
  const std::string receiverSays = tandry_test::joinWrapped(receiver_->err());
  EXPECT_NE(
      receiverSays.find("'" + part() +
                        "' holds the 262144 bytes (256 KiB) that arrived"),
      std::string::npos)
      << receiverSays;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSignal,
    ::testing::Values(
        SignalCase{"InterruptSender", 2, true, "interrupted (SIGINT)", 3},
        SignalCase{"InterruptReceiver", 2, false, "interrupted (SIGINT)", 3},
        SignalCase{"TerminateSender", 15, true, "terminated (SIGTERM)", 3},
        SignalCase{"TerminateReceiver", 15, false, "terminated (SIGTERM)", 3},
        SignalCase{"HangUpSender", 1, true, "hung up (SIGHUP)", 3},
        SignalCase{"HangUpReceiver", 1, false, "hung up (SIGHUP)", 3},
        SignalCase{"QuitSender", 3, true, "quit (SIGQUIT)", 128 + 3},
        SignalCase{"QuitReceiver", 3, false, "quit (SIGQUIT)", 128 + 3}),
    [](const ::testing::TestParamInfo<SignalCase>& param) {
      return std::string(param.param.name);
    });

// A side killed outright sets no mark; the one left sees the ring's attach
// count fall to 1 and ends within a second or two, without --timeout, also
// from inside the library's waiting calls, whichever way both sides move
// their bytes (on Windows the sender's pipe always goes through its file
// thread).
struct KilledCase {
  const char* name;
  bool killSender;
  Mover mover;  // of both sides
};

void PrintTo(const KilledCase& row, std::ostream* out) { *out << row.name; }

class CliPeerKilled : public CliStop,
                      public ::testing::WithParamInterface<KilledCase> {};

TEST_P(CliPeerKilled, SurvivorSaysThePeerIsGone) {
  const KilledCase& c = GetParam();
  startTransfer(c.mover.options, c.mover.options);
  Cli& victim = c.killSender ? *sender_ : *receiver_;
  Cli& survivor = c.killSender ? *receiver_ : *sender_;
  victim.kill(SIGKILL);
  victim.wait(5000);
  EXPECT_EQ(survivor.wait(4000), 3) << survivor.err();
  const std::string gone =
      c.killSender ? "the sender is gone" : "the receiver is gone";
  EXPECT_NE(survivor.err().find(gone), std::string::npos) << survivor.err();
  // The killed side never released its channel; a new sender on the key
  // takes over what it left behind and releases it again.
  Cli cleanup({"send", "--timeout", "0.2", key_, "-"});
  EXPECT_EQ(cleanup.wait(5000), 3) << cleanup.err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPeerKilled,
    ::testing::Values(
        KilledCase{"SenderKilledLayerMovesTheFile", true, kLayerMovesTheFile},
        KilledCase{"SenderKilledFileThread", true, kFileThread},
        KilledCase{"ReceiverKilledLayerMovesTheFile", false,
                   kLayerMovesTheFile},
        KilledCase{"ReceiverKilledFileThread", false, kFileThread}),
    [](const ::testing::TestParamInfo<KilledCase>& param) {
      return std::string(param.param.name);
    });

// --timeout is for a peer that is there but sends nothing: the sender's
// standard input stays open and silent.
TEST_F(CliStop, TimeoutEndsAStalledLivePeer) {
  startTransfer({}, {"--timeout", "1"});
  EXPECT_EQ(receiver_->wait(8000), 3) << receiver_->err();
  EXPECT_NE(receiver_->err().find("no progress within --timeout"),
            std::string::npos)
      << receiver_->err();
  EXPECT_EQ(sender_->wait(5000), 3) << sender_->err();
  EXPECT_NE(sender_->err().find("the receiver stopped the transfer"),
            std::string::npos)
      << sender_->err();
}

// Each line of a message fits 80 columns, however long the counts make
// it: the first line wraps at spaces like the details, and every line after
// it is indented, so that it reads as the same message. Only a word longer
// than a line (a path) may overrun. The stream ends short of its --size.
TEST_F(CliStop, EveryMessageLineFitsEightyColumns) {
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, 300000, 4);
  Cli sender({"send", "--size", "5000000", key_, image});
  Cli receiver({"recv", key_, file("copy")});
  EXPECT_EQ(receiver.wait(8000), 4) << receiver.err();
  EXPECT_EQ(sender.wait(8000), 4) << sender.err();
  for (const std::string& said : {sender.err(), receiver.err()}) {
    std::istringstream text(said);
    bool first = true;
    for (std::string line; std::getline(text, line); first = false) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      EXPECT_EQ(line.compare(0, first ? 8 : 2, first ? "tandry: " : "  "), 0)
          << said;
      const std::size_t words = line.find_first_not_of(' ', first ? 8 : 2);
      if (line.find(' ', words) != std::string::npos) {
        EXPECT_LE(line.size(), 80u) << said;
      }
    }
  }
}

TEST_F(CliStop, KeyInUseFailsWithStatus2) {
  Cli holder({"send", key_, "-"}, true);
  ASSERT_TRUE(holder.stillRunningAfter(300)) << holder.err();
  Cli second({"send", key_, "-"});
  EXPECT_EQ(second.wait(5000), 2);
  EXPECT_NE(second.err().find("cannot create the channel '" + key_ + "'"),
            std::string::npos)
      << second.err();
  const std::string said = tandry_test::joinWrapped(second.err());
  // "may still hold" while the library gives no reason, "still holds" once
  // it says the key is in use.
  EXPECT_NE(said.find("still hold"), std::string::npos) << said;
  EXPECT_NE(said.find("this key"), std::string::npos) << said;
  // The folder the key lives in, and where that came from: the tests set
  // TMPDIR (and on Windows TMP and TEMP).
#if !defined(_WIN32)
  EXPECT_NE(said.find(tmp_.path() + " (set by TMPDIR)"), std::string::npos)
      << said;
#else
  EXPECT_NE(said.find(" (set by TMP or TEMP)"), std::string::npos) << said;
#endif
  // A short first line, and the rest wrapped within 80 columns.
  std::istringstream text(second.err());
  for (std::string line; std::getline(text, line);) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  // An empty stream ends once a receiver has acknowledged it.
  holder.closeInput();
  Cli receiver({"recv", key_, file("copy")});
  EXPECT_EQ(receiver.wait(5000), 0) << receiver.err();
  EXPECT_EQ(holder.wait(5000), 0) << holder.err();
  EXPECT_EQ(tandry_test::fileSize(file("copy")), 0);
}

// The receiver that never met a sender leaves FILE as it was and no part.
TEST_F(CliStop, ChannelThatNeverAppearsFailsWithStatus2) {
  const std::string important = file("important.iso");
  tandry_test::writePatternFile(important, 10000, 2);
  Cli receiver({"recv", "--timeout", "0.5", key_, important});
  EXPECT_EQ(receiver.wait(5000), 2);
  EXPECT_EQ(tandry_test::readFile(important).size(), 10000u);
  EXPECT_FALSE(tandry_test::fileExists(important + ".part"));
  EXPECT_NE(receiver.err().find("no channel '" + key_ + "' appeared"),
            std::string::npos)
      << receiver.err();
  // The variable that sets the temporary folder: TMPDIR, or on Windows TMP.
  EXPECT_NE(receiver.err().find("TMP"), std::string::npos) << receiver.err();
}

// A side whose own end of the stream is quiet (a FIFO whose writer says
// nothing; a FIFO whose reader takes nothing, so that the side's writes
// wait for room) sees its peer killed as soon as one that moves bytes does.
struct QuietCase {
  const char* name;
  bool senderReadsTheFifo;  // else the receiver writes into it
  Mover mover;              // of the quiet side
};

void PrintTo(const QuietCase& row, std::ostream* out) { *out << row.name; }

class CliQuietFifo : public CliStop,
                     public ::testing::WithParamInterface<QuietCase> {
 protected:
  void TearDown() override {
#if !defined(_WIN32)
    if (held_ >= 0) ::close(held_);
#endif
  }
  int held_ = -1;  // the test's own end of the FIFO, which stays silent
};

TEST_P(CliQuietFifo, PeerKilledEndsTheQuietSide) {
#if defined(_WIN32)
  GTEST_SKIP() << "FIFOs";
#else
  const QuietCase& c = GetParam();
  const std::string fifo = file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Both ends at once, so that the side's own open finds its other end and
  // nothing is ever written into it or read from it here.
  held_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held_, 0);
  const std::string image = file("image");
  // More than the ring holds, so the sender is still sending when it is
  // killed: a receiver that holds the whole stream may wait for its reader.
  tandry_test::writePatternFile(image, 16 * 1024 * 1024, 9);
  std::unique_ptr<Cli> sender;
  std::unique_ptr<Cli> receiver;
  if (c.senderReadsTheFifo) {
    sender.reset(new Cli(movedBy(c.mover, {"send", key_, fifo})));
    receiver.reset(new Cli({"recv", key_, file("copy")}));
  } else {
    sender.reset(new Cli({"send", key_, image}));
    receiver.reset(new Cli(movedBy(c.mover, {"recv", key_, fifo})));
  }
  // The receiver has opened the channel once the quiet side has a peer.
  ASSERT_TRUE(sender->stillRunningAfter(800)) << sender->err();
  Cli& victim = c.senderReadsTheFifo ? *receiver : *sender;
  Cli& survivor = c.senderReadsTheFifo ? *sender : *receiver;
  victim.kill(SIGKILL);
  victim.wait(5000);
  const auto killed = std::chrono::steady_clock::now();
  // Expected within 2 s; the bound is only against a hang.
  EXPECT_EQ(survivor.wait(10000), 3) << survivor.err();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - killed)
          .count();
  RecordProperty("seconds_to_see_the_peer_gone", std::to_string(seconds));
  const std::string gone =
      c.senderReadsTheFifo ? "the receiver is gone" : "the sender is gone";
  EXPECT_NE(survivor.err().find(gone), std::string::npos) << survivor.err();
  // The killed side's channel is taken over and released by a new sender.
  Cli cleanup({"send", "--timeout", "0.2", key_, "-"});
  EXPECT_EQ(cleanup.wait(5000), 3) << cleanup.err();
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliQuietFifo,
    ::testing::Values(
        QuietCase{"SenderReadsASilentFifo", true, kLayerMovesTheFile},
        QuietCase{"HashingSenderReadsASilentFifo", true, kFileThread},
        QuietCase{"ReceiverWritesAFifoNobodyReads", false, kLayerMovesTheFile},
        QuietCase{"HashingReceiverWritesAFifoNobodyReads", false, kFileThread}),
    [](const ::testing::TestParamInfo<QuietCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
