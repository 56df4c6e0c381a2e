// The host layer on Windows between real processes: threads of a host that
// poll TandryPeerCount never pass for a peer, a sender whose pipe stays
// quiet or a receiver whose pipe nobody reads still sees a stop or its
// peer's death, and a receiver with no room for its sender's ring says so
// at once.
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

// Reserves, while it lives, every free stretch of this process's address
// space that could hold `size` bytes, and leaves the smaller ones for the
// heap and the threads' stacks: no view of `size` bytes maps here, as none
// of a 64-bit sender's large ring maps in a 32-bit receiver.
class AddressSpaceFill {
 public:
  explicit AddressSpaceFill(SIZE_T size) {
    for (SIZE_T chunk = SIZE_T(1) << 30; chunk >= size; chunk /= 2) {
      while (void* taken =
                 ::VirtualAlloc(nullptr, chunk, MEM_RESERVE, PAGE_NOACCESS))
        taken_.push_back(taken);
    }
  }
  ~AddressSpaceFill() {
    for (void* taken : taken_) ::VirtualFree(taken, 0, MEM_RELEASE);
  }
  AddressSpaceFill(const AddressSpaceFill&) = delete;
  AddressSpaceFill& operator=(const AddressSpaceFill&) = delete;

 private:
  std::vector<void*> taken_;
};

// The channel is there but its ring cannot be mapped in this process: the
// receiver ends at once, well before its timeout, with the system's reason,
// and never waits as for a channel that has not come yet.
TEST_F(HostTest, RingWithNoRoomHereEndsTheReceiverAtOnce) {
  if (sizeof(void*) != 4) {
    GTEST_SKIP() << "a 64-bit process's address space cannot be filled";
  }
  constexpr int kRingBytes = 32 * 1024 * 1024;
  Process sender(peerProgram(),
                 {"create", key_, std::to_string(kRingBytes), "hold"});
  ASSERT_EQ(sender.readLine(), "create=1");
  ASSERT_EQ(sender.readLine(), "hold");

  options_.timeoutMs = 60000;
  Object object;
  PatternSink sink;
  TandryStreamResult result;
  int status = -1;
  const Clock::time_point start = Clock::now();
  {
    const AddressSpaceFill fill(kRingBytes);
    status =
        TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                              &sink, &options_, &result);
  }
  EXPECT_EQ(status, TANDRY_STREAM_CHANNEL_FAILED);
  EXPECT_NE(result.systemError, 0u);
  EXPECT_LT(msSince(start), 30000);
  EXPECT_EQ(sink.done, 0);
  sender.closeInput();
  EXPECT_EQ(sender.wait(), 0);
}

}  // namespace
}  // namespace tandry_host_test
