// Whose stream a receiver takes: its own only. Streams back to back on one
// key, a host that lingers on the key of an ended stream, a frozen
// receiver whose sender was killed, two receivers racing for one sender,
// a sender whose source failed before the receiver came, a receiver
// killed in its confirm hook, a second receiver, and a killed producer's
// leftover.
#include <gtest/gtest.h>
#include <signal.h>

#include <tandry_host.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"

namespace tandry_host_test {
namespace {

// The status and count at the start of a peer's last line.
std::string statusOf(const std::string& line) {
  return line.substr(0, line.find(" bad="));
}

std::string loopLine(int stream, int status, long long bytes) {
  return "stream=" + std::to_string(stream) + " " + statusLine(status, bytes);
}

// A sender and a receiver process run 20 streams back to back on one key,
// each with a fresh object: every receiver gets its own stream, every byte
// of it, and no receiver takes the ended stream before its own.
TEST_F(HostTest, StreamsBackToBackOnOneKeyEachReachTheirOwnReceiver) {
  constexpr int kStreams = 20;
  constexpr long long kBytes = 100000;
  Process receiver(peerProgram(),
                   {"recv-loop", key_, std::to_string(kStreams)});
  Process sender(peerProgram(),
                 {"send-loop", key_, "65536", std::to_string(kBytes),
                  std::to_string(kStreams)});
  for (int i = 0; i < kStreams; ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    const long long bytes = kBytes + i;
    EXPECT_EQ(receiver.waitForLine("stream=", 25000),
              loopLine(i, TANDRY_STREAM_CONFIRMED, bytes) + " bad=-1");
    EXPECT_EQ(sender.waitForLine("stream=", 25000),
              loopLine(i, TANDRY_STREAM_CONFIRMED, bytes));
  }
  EXPECT_EQ(receiver.wait(), 0);
  EXPECT_EQ(sender.wait(), 0);
}

// One host of a confirmed stream on `k` never releases its object and
// exits 4 s later; a new receiver starts meanwhile, and a new sender with
// it (`together`) or once the lingerer has exited. Both must carry a
// stream of their own, the ended one passed over.
void lingerThenStream(const std::string& k, bool receiverLingers,
                      bool together) {
  SCOPED_TRACE(receiverLingers ? "the receiver lingers" : "the sender lingers");
  // It keeps its object, stays 4 s and exits without giving it back.
  const std::vector<std::string> linger = {"sleep", "4000", "exit", "0"};
  std::vector<std::string> script =
      receiverLingers ? std::vector<std::string>{"keep", "recv-pattern", k}
                      : std::vector<std::string>{"keep", "send-pattern", k,
                                                 "65536", "100000"};
  script.insert(script.end(), linger.begin(), linger.end());
  Process lingerer(peerProgram(), script);
  {
    Process partner(
        peerProgram(),
        receiverLingers
            ? std::vector<std::string>{"send-pattern", k, "65536", "100000"}
            : std::vector<std::string>{"recv-pattern", k});
    EXPECT_EQ(statusOf(partner.waitForLine("status=")),
              statusLine(TANDRY_STREAM_CONFIRMED, 100000));
    EXPECT_EQ(partner.wait(), 0);
  }
  ASSERT_EQ(statusOf(lingerer.waitForLine("status=")),
            statusLine(TANDRY_STREAM_CONFIRMED, 100000));
  Process receiver(peerProgram(), {"recv-pattern", k});
  ASSERT_EQ(receiver.readLine(), "started");
  if (!together) {
    EXPECT_EQ(lingerer.wait(), 0);
  }
  Process sender(peerProgram(), {"send-pattern", k, "65536", "300000"});
  EXPECT_EQ(receiver.waitForLine("status=", 25000),
            statusLine(TANDRY_STREAM_CONFIRMED, 300000) + " bad=-1");
  EXPECT_EQ(sender.waitForLine("status=", 25000),
            statusLine(TANDRY_STREAM_CONFIRMED, 300000));
  if (together) {
    EXPECT_EQ(lingerer.wait(), 0);
  }
}

// The receiver's side of a key used again while a host of the last stream
// lingers on it: it passes the ended stream over for as long as it is
// there and takes the next sender's.
TEST_F(HostTest, ANewReceiverPassesOverAHostThatLingersOnTheKey) {
  lingerThenStream(key_ + "r", true, false);
  lingerThenStream(key_ + "s", false, false);
}

// The whole case: the new sender and receiver start together, while the
// lingerer still holds the ended stream's channel.
TEST_F(HostTest, ANewPairStartingTogetherPassesOverALingeringHost) {
  lingerThenStream(key_ + "r", true, true);
  lingerThenStream(key_ + "s", false, true);
}

// A receiver frozen mid-stream, its sender killed: the channel is held by
// that receiver alone. A new receiver never takes the frozen one for its
// sender; it reads nothing and waits for a live sender.
TEST_F(HostTest, ANewReceiverNeverReadsAFrozenReceiversStream) {
  Process sender(peerProgram(), {"send-stall", key_, "1048576", "4194304"});
  ASSERT_EQ(sender.readLine(), "started");
  Process first(peerProgram(), {"recv-stall", key_, "1000"});
  ASSERT_EQ(first.readLine(), "started");
  // Frozen once it has claimed the stream (its process id in the record)
  // and the ring is full behind it.
  ASSERT_TRUE(tandry_test::waitUntil([&] {
    CmdBlock record;
    return tandry_test::readRecord(key_, record) && record.reserved != 0 &&
           record.dataLen == record.bufSize;
  }));
  first.kill(SIGSTOP);
  sender.kill(SIGKILL);
  EXPECT_EQ(sender.wait(), kKilled);
  options_.timeoutMs = 1500;
  Object object;
  PatternSink sink;
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result),
            TANDRY_STREAM_NOT_LIVE);
  EXPECT_EQ(sink.done, 0);
  EXPECT_EQ(result.bytes, 0);
  first.kill(SIGKILL);
  first.wait();
}

// Two receivers wait before their sender starts: exactly one of them takes
// the stream, the other refuses as the second, every time. The sender
// stalls after its first bytes, so that the stream stays live for the
// second to find, and is then killed: the one that took the stream holds
// every byte that was sent.
TEST_F(HostTest, OfTwoRacingReceiversExactlyOneTakesTheStream) {
  constexpr int kRounds = 12;
  constexpr long long kBytes = 200000;
  constexpr int kRing = 256 * 1024;
  const std::string took =
      statusLine(TANDRY_STREAM_PEER_GONE, kBytes) + " bad=-1";
  const std::string refused =
      statusLine(TANDRY_STREAM_SECOND_RECEIVER, 0) + " bad=-1";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string k = key_ + std::to_string(round);
    Process a(peerProgram(), {"recv-pattern", k});
    Process b(peerProgram(), {"recv-pattern", k});
    ASSERT_EQ(a.readLine(), "started");
    ASSERT_EQ(b.readLine(), "started");
    // A ring larger than the stream: its write position tells how much
    // went in.
    Process sender(peerProgram(), {"send-stall", k, std::to_string(kRing),
                                   std::to_string(kBytes)});
    // The second receiver ends on its own; the first streams on.
    std::string first;
    std::string second;
    const auto start = Clock::now();
    while (first.empty() && second.empty() && msSince(start) < 10000) {
      first = a.waitForLine("status=", 20);
      if (first == "<timeout>") first.clear();
      if (first.empty()) second = b.waitForLine("status=", 20);
      if (second == "<timeout>") second.clear();
    }
    ASSERT_TRUE(first == refused || second == refused)
        << "no receiver refused: " << first << " / " << second;
    // The sender is killed once the first has taken every byte that it
    // gave: all of them went into the ring, which is empty again.
    EXPECT_TRUE(tandry_test::waitUntil([&] {
      CmdBlock record;
      return tandry_test::readRecord(k, record) && record.writePos == kBytes &&
             record.dataLen == 0;
    }));
    sender.kill(SIGKILL);
    EXPECT_EQ(sender.wait(), kKilled);
    if (first.empty()) first = a.waitForLine("status=");
    if (second.empty()) second = b.waitForLine("status=");
    EXPECT_TRUE((first == took && second == refused) ||
                (first == refused && second == took))
        << first << " / " << second;
  }
}

// A source that fails at its first read, before the receiver has come: the
// receiver that comes a moment later sees the sender's stop instead of
// waiting for its timeout.
TEST_F(HostTest, AReceiverThatComesAfterTheSourceFailedSeesTheStop) {
  struct FailingSource {
    std::promise<void> failed;
    static int read(void* self, char*, int) {
      static_cast<FailingSource*>(self)->failed.set_value();
      errno = EIO;
      return -1;
    }
  } source;
  std::future<void> failed = source.failed.get_future();
  Object object;
  TandryStreamResult result;
  std::future<int> sent = std::async(std::launch::async, [&] {
    return TandrySendCallback(object.file, key_.c_str(), 65536,
                              FailingSource::read, &source, &options_, &result);
  });
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(10)),
            std::future_status::ready);
  const auto start = Clock::now();
  Process receiver(peerProgram(), {"recv-pattern", key_});
  EXPECT_EQ(receiver.waitForLine("status="),
            statusLine(TANDRY_STREAM_STOPPED_BY_PEER, 0) + " bad=-1");
  EXPECT_LT(msSince(start), 5000) << "the receiver ran into its timeout";
  EXPECT_EQ(sent.get(), TANDRY_STREAM_SOURCE_FAILED);
  EXPECT_EQ(result.systemError, unsigned(EIO));
}

// A receiver of this layer killed while its confirm hook runs has every
// byte and never confirmed: its sender ends as with a peer that died, not
// as with a receiver that has no confirmation.
TEST_F(HostTest, AReceiverKilledInItsConfirmHookLeavesItsSenderPeerGone) {
  constexpr long long kBytes = 100000;
  Process receiver(peerProgram(), {"recv-confirm-stall", key_});
  ASSERT_EQ(receiver.readLine(), "started");
  options_.timeoutMs = 0;
  Object object;
  PatternSource source;
  source.total = kBytes;
  TandryStreamResult result;
  std::future<int> sent = std::async(std::launch::async, [&] {
    return TandrySendCallback(object.file, key_.c_str(), 65536,
                              PatternSource::read, &source, &options_, &result);
  });
  ASSERT_EQ(receiver.readLine(), "confirming");
  receiver.kill(SIGKILL);
  const auto killed = Clock::now();
  EXPECT_EQ(receiver.wait(), kKilled);
  const bool inTime =
      sent.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "still waiting 3 s after the kill";
  if (!inTime) TandryStreamStop(object.file);
  EXPECT_EQ(sent.get(), TANDRY_STREAM_PEER_GONE);
  EXPECT_LT(msSince(killed), 3000);
  EXPECT_EQ(result.bytes, kBytes);
}

// A channel that a receiver already holds is refused, and the transfer
// under way goes on untouched.
TEST_F(HostTest, ASecondReceiverIsRefused) {
  Process sender(peerProgram(), {"send-stall", key_, "65536", "200000"});
  ASSERT_EQ(sender.readLine(), "started");
  Process first(tandry_test::peerProgram(), {"open", key_, "hold"});
  ASSERT_EQ(first.readLine(), "open=1");
  ASSERT_EQ(first.readLine(), "hold");
  Object object;
  PatternSink sink;
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result),
            TANDRY_STREAM_SECOND_RECEIVER);
  EXPECT_EQ(result.bytes, 0);
  EXPECT_EQ(sink.done, 0);
  first.writeLine("isstoped");
}

// A producer killed with its stream in the ring leaves a channel that no
// process holds: a receiver never takes it as live, says so, and takes the
// next live sender's stream.
TEST_F(HostTest, AKilledProducersLeftoverIsRefusedAndANewSenderWorks) {
  {
    Process producer(tandry_test::peerProgram(),
                     {"create", key_, "65536", "setsize", "1000", "writebytes",
                      "stale", "0", "hold"});
    ASSERT_EQ(producer.waitForLine("hold"), "hold");
    producer.kill(SIGKILL);
    EXPECT_EQ(producer.wait(), kKilled);
  }
  struct Waits {
    std::vector<int> seen;
    std::atomic<int> told{0};  // for another thread to look at
    static void note(void* self, int state) {
      auto* waits = static_cast<Waits*>(self);
      waits->seen.push_back(state);
      ++waits->told;
    }
  } waits;
  options_.waiting = Waits::note;
  options_.context = &waits;
  options_.timeoutMs = 300;
  TandryStreamResult result;
  {
    Object object;
    PatternSink sink;
    EXPECT_EQ(
        TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                              &sink, &options_, &result),
        TANDRY_STREAM_NOT_LIVE);
    EXPECT_EQ(sink.done, 0);
  }
  EXPECT_NE(
      std::find(waits.seen.begin(), waits.seen.end(), TANDRY_WAIT_NOT_LIVE),
      waits.seen.end());
  // The usual order: the receiver waits first, then the sender comes.
  options_.timeoutMs = 20000;
  Object object;
  PatternSink sink;
  const int toldBefore = waits.told;
  std::future<int> received = std::async(std::launch::async, [&] {
    return TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                 &sink, &options_, &result);
  });
  // The sender comes once the receiver has told that it waits.
  EXPECT_TRUE(tandry_test::waitUntil([&] { return waits.told > toldBefore; }));
  Process sender(peerProgram(), {"send-pattern", key_, "65536", "100000"});
  EXPECT_EQ(sender.waitForLine("status="),
            statusLine(TANDRY_STREAM_CONFIRMED, 100000));
  EXPECT_EQ(received.get(), TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(sink.done, 100000);
  EXPECT_EQ(sink.bad, -1);
}

}  // namespace
}  // namespace tandry_host_test
