// Peers killed mid-stream: the attach count shows it and the call ends as
// "peer gone" well within 2 s, for each of the four calls, and for a quiet
// sender whose receiver was killed right after it took the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <tandry_host.h>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"
#include "rawrecord.h"

namespace tandry_host_test {
namespace {

// The layer's four whole-stream calls.
enum class LayerCall { SendFd, SendCallback, ReceiveFd, ReceiveCallback };

struct KillCase {
  const char* name;
  LayerCall call;
};

class KilledPeerTest : public HostTest,
                       public ::testing::WithParamInterface<KillCase> {};

// A peer killed mid-stream is seen by the attach count and ends the call
// with "peer gone" well within 2 s, without a timeout.
TEST_P(KilledPeerTest, EndsTheCallAsPeerGone) {
  const LayerCall call = GetParam().call;
  const bool sending =
      call == LayerCall::SendFd || call == LayerCall::SendCallback;
  options_.timeoutMs = 0;
  const int ring = 64 * 1024;
  Object object;
  // The peer stalls mid-stream: a receiver after a few bytes (the ring then
  // fills), a sender after more than the ring.
  constexpr long long kSenderStallsAt = 200000;
  Process peer(peerProgram(),
               sending ? std::vector<std::string>{"recv-stall", key_, "1000"}
                       : std::vector<std::string>{
                             "send-stall", key_, std::to_string(ring),
                             std::to_string(kSenderStallsAt)});
  MovedBytes moved;
  moved.watch(options_);
  ASSERT_EQ(peer.readLine(), "started");
  std::promise<int> done;
  std::future<int> ended = done.get_future();
  TandryStreamResult result;
  const std::string in = writePattern("in", 4 * 1024 * 1024);
  const int inFd = ::open(in.c_str(), O_RDONLY);
  const int outFd = ::open(file("out").c_str(), O_WRONLY | O_CREAT, 0600);
  PatternSource source;
  source.total = 4 * 1024 * 1024;
  PatternSink sink;
  std::thread worker([&] {
    int status = -1;
    switch (call) {
      case LayerCall::SendFd:
        status = TandrySendFd(object.file, key_.c_str(), ring, inFd, &options_,
                              &result);
        break;
      case LayerCall::SendCallback:
        status = TandrySendCallback(object.file, key_.c_str(), ring,
                                    PatternSource::read, &source, &options_,
                                    &result);
        break;
      case LayerCall::ReceiveFd:
        status = TandryReceiveFd(object.file, key_.c_str(), outFd, &options_,
                                 &result);
        break;
      case LayerCall::ReceiveCallback:
        status =
            TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result);
        break;
    }
    done.set_value(status);
  });
  ASSERT_TRUE(waitForPeers(object.file, 2));
  // Well into the stream: more than the ring sent, and the ring full again
  // behind the stalled receiver; or every byte that the stalled sender gave
  // taken here.
  EXPECT_TRUE(tandry_test::waitUntil([&] {
    return sending ? moved.done > ring && ringIsFull(key_)
                   : moved.done == kSenderStallsAt;
  }));
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)),
            std::future_status::timeout);
  peer.kill(SIGKILL);
  const auto killed = Clock::now();
  EXPECT_EQ(peer.wait(), kKilled);
  EXPECT_EQ(TandryPeerCount(object.file), 1);
  const bool inTime =
      ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "still running 2 s after the kill";
  if (!inTime) TandryStreamStop(object.file);
  worker.join();
  EXPECT_LT(msSince(killed), 2500);
  EXPECT_EQ(result.status, TANDRY_STREAM_PEER_GONE);
  EXPECT_GT(result.bytes, 0);
  ::close(inFd);
  ::close(outFd);
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, KilledPeerTest,
    ::testing::Values(KillCase{"SendFd", LayerCall::SendFd},
                      KillCase{"SendCallback", LayerCall::SendCallback},
                      KillCase{"ReceiveFd", LayerCall::ReceiveFd},
                      KillCase{"ReceiveCallback", LayerCall::ReceiveCallback}),
    [](const ::testing::TestParamInfo<KillCase>& param) {
      return std::string(param.param.name);
    });

// A source that gives a few bytes and then has nothing for a while (a
// quiet pipe, told by the read callback's -2): the sender still sees a
// receiver that took them and was killed at once, before the attach count
// had had the time to show it.
TEST_F(HostTest, AQuietSenderSeesAReceiverKilledRightAfterItTookBytes) {
  constexpr long long kBytes = 1000;
  struct QuietSource {
    PatternSource pattern;
    std::atomic<int> quietCalls{0};
    static int read(void* self, char* buffer, int capacity) {
      auto* source = static_cast<QuietSource*>(self);
      if (source->pattern.done < source->pattern.total)
        return PatternSource::read(&source->pattern, buffer, capacity);
      ++source->quietCalls;
      return -2;
    }
  } source;
  source.pattern.total = kBytes;
  options_.timeoutMs = 0;
  Object object;
  TandryStreamResult result;
  std::future<int> sent = std::async(std::launch::async, [&] {
    return TandrySendCallback(object.file, key_.c_str(), 65536,
                              QuietSource::read, &source, &options_, &result);
  });
  ASSERT_TRUE(waitForPeers(object.file, 1));
  Process receiver(peerProgram(), {"recv-stall", key_, "1"});
  // Killed the moment the ring is empty: the bytes are in the receiver.
  CmdBlock record;
  const auto start = Clock::now();
  while (!(tandry_test::readRecord(key_, record) && record.writePos == kBytes &&
           record.dataLen == 0)) {
    ASSERT_LT(msSince(start), 10000) << "the receiver took nothing";
    std::this_thread::yield();
  }
  receiver.kill(SIGKILL);
  const auto killed = Clock::now();
  EXPECT_EQ(receiver.wait(), kKilled);
  const bool inTime =
      sent.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "still running 2 s after the kill";
  if (!inTime) TandryStreamStop(object.file);
  EXPECT_EQ(sent.get(), TANDRY_STREAM_PEER_GONE);
  EXPECT_LT(msSince(killed), 2500);
  EXPECT_EQ(result.bytes, kBytes);
  EXPECT_GT(source.quietCalls.load(), 0);
}

}  // namespace
}  // namespace tandry_host_test
