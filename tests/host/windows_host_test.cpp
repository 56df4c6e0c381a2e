// The host layer on Windows between real processes: threads of a host that
// poll TandryPeerCount never pass for a peer, and a sender whose pipe stays
// quiet or a receiver whose pipe nobody reads still sees a stop or its
// peer's death.
#include <gtest/gtest.h>
#include <windows.h>

#include <tandry_host.h>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"
#include "peercountpollers.h"

namespace tandry_host_test {
namespace {

using tandry_test::PeerCountPollers;

class PollingThreadsTest : public HostTest,
                           public ::testing::WithParamInterface<int> {};

// Threads of the sender's process that poll the count as fast as they can,
// and one of the receiver's: before any receiver the sender stays alone
// and waits, then the real receiver takes every byte and confirms, and no
// look on either side ever counts more than the two processes.
TEST_P(PollingThreadsTest, NeverPassForAPeer) {
  constexpr long long kTotal = 3 * 1024 * 1024 + 77;
  Object object;
  PeerCountPollers pollers(object.file, GetParam());
  TandryStreamResult result;
  PatternSource source;
  source.total = kTotal;
  std::future<int> sent = std::async(std::launch::async, [&] {
    return TandrySendCallback(object.file, key_.c_str(), 64 * 1024,
                              PatternSource::read, &source, &options_, &result);
  });
  ASSERT_TRUE(waitForPeers(object.file, 1));
  // Fifty of the sender's looks at its peer, and many more of the pollers.
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(1)), std::future_status::timeout)
      << "ended with " << result.status << " before any receiver came";
  EXPECT_EQ(pollers.mostBeforeMark.load(), 1);
  const long long looksAlone = pollers.looks;

  pollers.mark();
  Process receiver(peerProgram(), {"recv-polled", key_});
  ASSERT_EQ(receiver.readLine(), "started");
  ASSERT_EQ(sent.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(sent.get(), TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(result.bytes, kTotal);
  pollers.stop();
  EXPECT_EQ(pollers.mostAfterMark.load(), 2);
  EXPECT_EQ(receiver.waitForLine("status="),
            "status=0 bytes=" + std::to_string(kTotal) + " bad=-1 most=2");
  EXPECT_EQ(receiver.wait(), 0);
  RecordProperty("looks_alone", std::to_string(looksAlone));
  RecordProperty("looks", std::to_string(pollers.looks.load()));
}

INSTANTIATE_TEST_SUITE_P(Threads, PollingThreadsTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Polling";
                         });

// An anonymous pipe of the system's smallest buffer, both ends closed at
// the end.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() { EXPECT_TRUE(::CreatePipe(&read, &write, nullptr, 0)); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read != nullptr) ::CloseHandle(read);
    read = nullptr;
  }
  void closeWrite() {
    if (write != nullptr) ::CloseHandle(write);
    write = nullptr;
  }
};

// Stops a call and closes both ends of its pipe, which frees a call that
// still waits in a read or a write of it.
struct PipeRelease {
  ITandryFile* file;
  Pipe& pipe;
  void operator()() {
    TandryStreamStop(file);
    pipe.closeWrite();
    pipe.closeRead();
  }
  ~PipeRelease() { (*this)(); }
};

enum class End { PeerKilled, Stopped };

struct QuietCase {
  const char* name;
  bool sending;  // this process sends from the pipe, else receives into it
  End end;
  int status;
};

class QuietPipeTest : public HostTest,
                      public ::testing::WithParamInterface<QuietCase> {};

// A sender's pipe that has given a few bytes and stays quiet, or a
// receiver's pipe that is full and that nobody reads: a read or a write of
// such a pipe would wait for ever, so the call must see its stop, or its
// peer's death, without one. Without a timeout, within a generous bound.
TEST_P(QuietPipeTest, TheCallSeesItsEnd) {
  constexpr int kPipeBytes =
      1000;  // what a quiet pipe gives, less than the ring
  const QuietCase& c = GetParam();
  options_.timeoutMs = 0;
  Object object;
  Pipe pipe;
  TandryStreamResult result;
  MovedBytes moved;  // outlives the call, which tells it
  moved.watch(options_);
  std::future<int> call;
  std::unique_ptr<Process> peer;
  if (c.sending) {
    char bytes[kPipeBytes];
    tandry_test::fillPattern(bytes, 0, sizeof bytes, 7);
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(pipe.write, bytes, sizeof bytes, &put, nullptr));
    peer.reset(new Process(peerProgram(), {"recv-pattern", key_}));
    call = std::async(std::launch::async, [&] {
      return TandrySendFd(object.file, key_.c_str(), 64 * 1024, pipe.read,
                          &options_, &result);
    });
  } else {
    peer.reset(
        new Process(peerProgram(), {"send-pattern", key_, "65536", "8000000"}));
    call = std::async(std::launch::async, [&] {
      return TandryReceiveFd(object.file, key_.c_str(), pipe.write, &options_,
                             &result);
    });
  }
  // However the test ends, the call is freed before the future waits for it.
  PipeRelease release{object.file, pipe};
  ASSERT_EQ(peer->readLine(), "started");
  ASSERT_TRUE(waitForPeers(object.file, 2));
  // The pipe's bytes have gone through the ring to the receiver, or bytes
  // went into the pipe that nobody reads and the ring filled behind it.
  EXPECT_TRUE(tandry_test::waitUntil([&] {
    CmdBlock record;
    if (!c.sending) return moved.done > 0 && ringIsFull(key_);
    return tandry_test::readRecord(key_, record) &&
           record.writePos == kPipeBytes && record.dataLen == 0;
  }));
  ASSERT_EQ(call.wait_for(std::chrono::seconds(0)),
            std::future_status::timeout);
  const auto ended = Clock::now();
  if (c.end == End::PeerKilled) {
    peer->kill(9);
    EXPECT_EQ(peer->wait(), kKilled);
  } else {
    TandryStreamStop(object.file);
  }
  const bool inTime =
      call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "still in its read or write 5 s later";
  RecordProperty("ms_to_end", std::to_string(msSince(ended)));
  if (!inTime) release();
  EXPECT_EQ(call.get(), c.status);
  EXPECT_EQ(result.status, c.status);
  EXPECT_GT(result.bytes, 0);
  if (c.end == End::Stopped) {
    const std::string told =
        "status=" + std::to_string(TANDRY_STREAM_STOPPED_BY_PEER) + " ";
    EXPECT_EQ(peer->waitForLine("status=").rfind(told, 0), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietPipeTest,
    ::testing::Values(QuietCase{"SenderReceiverKilled", true, End::PeerKilled,
                                TANDRY_STREAM_PEER_GONE},
                      QuietCase{"SenderStopped", true, End::Stopped,
                                TANDRY_STREAM_STOPPED_HERE},
                      QuietCase{"ReceiverSenderKilled", false, End::PeerKilled,
                                TANDRY_STREAM_PEER_GONE},
                      QuietCase{"ReceiverStopped", false, End::Stopped,
                                TANDRY_STREAM_STOPPED_HERE}),
    [](const ::testing::TestParamInfo<QuietCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace tandry_host_test
