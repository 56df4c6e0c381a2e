// A sender whose source is idle (a pipe, a FIFO or a terminal that gives a
// few bytes and then nothing) sees its receiver killed all the same, and a
// receiver whose sink refuses its last bytes (a pipe whose reader has gone)
// ends with the write's error instead of dying of SIGPIPE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <tandry_host.h>
#include <cerrno>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"
#include "rawrecord.h"

namespace tandry_host_test {
namespace {

enum class Idle { Pipe, Fifo, Terminal };

// A source that gives kBytes at once and then stays quiet until the test
// ends: the read end that the sender takes, and the far end that a thread
// writes and keeps open.
class IdleSource {
 public:
  static constexpr int kBytes = 1000;

  IdleSource(Idle kind, const std::string& fifoPath) {
    switch (kind) {
      case Idle::Pipe: {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_ = fds[0];
        write_ = fds[1];
        break;
      }
      case Idle::Fifo: {
        EXPECT_EQ(::mkfifo(fifoPath.c_str(), 0600), 0);
        // Each open waits for the other end's.
        std::future<int> writer = std::async(std::launch::async, [&] {
          return ::open(fifoPath.c_str(), O_WRONLY);
        });
        read_ = ::open(fifoPath.c_str(), O_RDONLY);
        write_ = writer.get();
        break;
      }
      case Idle::Terminal: {
        write_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(write_, 0);
        EXPECT_EQ(::grantpt(write_), 0);
        EXPECT_EQ(::unlockpt(write_), 0);
        read_ = ::open(::ptsname(write_), O_RDWR | O_NOCTTY);
        // Raw, so that the bytes reach the reader as they are typed.
        struct termios raw {};
        EXPECT_EQ(::tcgetattr(read_, &raw), 0);
        ::cfmakeraw(&raw);
        EXPECT_EQ(::tcsetattr(read_, TCSANOW, &raw), 0);
        break;
      }
    }
    EXPECT_GE(read_, 0);
    EXPECT_GE(write_, 0);
    std::string bytes(kBytes, 'x');
    EXPECT_EQ(::write(write_, bytes.data(), bytes.size()), kBytes);
  }
  ~IdleSource() {
    ::close(read_);
    ::close(write_);
  }
  int readEnd() const { return read_; }

 private:
  int read_ = -1;
  int write_ = -1;
};

struct IdleCase {
  const char* name;
  Idle kind;
  bool killedAtOnce;  // as it attaches, before it took a byte
};

class IdleSourceTest : public HostTest,
                       public ::testing::WithParamInterface<IdleCase> {};

// The receiver is killed while the source gives nothing: the sender ends
// PEER_GONE within a generous bound, not when the source next has input.
TEST_P(IdleSourceTest, SeesItsReceiverKilled) {
  const IdleCase& c = GetParam();
  IdleSource source(c.kind, file("fifo"));
  options_.timeoutMs = 0;
  Object object;
  TandryStreamResult result;
  std::future<int> sent = std::async(std::launch::async, [&] {
    return TandrySendFd(object.file, key_.c_str(), 65536, source.readEnd(),
                        &options_, &result);
  });
  ASSERT_TRUE(waitForPeers(object.file, 1));
  // At once: the receiver blocks in its first write, so that the ring
  // never shows a byte taken, and it dies within the first looks.
  Process receiver(peerProgram(),
                   c.killedAtOnce
                       ? std::vector<std::string>{"recv-stall", key_, "0"}
                       : std::vector<std::string>{"recv-pattern", key_});
  // The receiver is killed once it has claimed the stream: one killed before
  // its claim is, to the sender, a process whose Open failed, and the
  // sender rightly waits on for a receiver.
  CmdBlock record;
  const auto start = Clock::now();
  while (!(tandry_test::readRecord(key_, record) && record.reserved != 0 &&
           (c.killedAtOnce ||
            (record.writePos == IdleSource::kBytes && record.dataLen == 0)))) {
    ASSERT_LT(msSince(start), 10000) << "the receiver claimed or took nothing";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  receiver.kill(SIGKILL);
  const auto killed = Clock::now();
  EXPECT_EQ(receiver.wait(), kKilled);
  const bool inTime =
      sent.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
  EXPECT_TRUE(inTime) << "still sending 3 s after the kill";
  if (!inTime) TandryStreamStop(object.file);
  EXPECT_EQ(sent.get(), TANDRY_STREAM_PEER_GONE);
  EXPECT_LT(msSince(killed), 3000);
  EXPECT_EQ(result.bytes, IdleSource::kBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, IdleSourceTest,
    ::testing::Values(IdleCase{"PipeAfterItTookBytes", Idle::Pipe, false},
                      IdleCase{"PipeAtOnce", Idle::Pipe, true},
                      IdleCase{"FifoAfterItTookBytes", Idle::Fifo, false},
                      IdleCase{"FifoAtOnce", Idle::Fifo, true},
                      IdleCase{"TerminalAfterItTookBytes", Idle::Terminal,
                               false},
                      IdleCase{"TerminalAtOnce", Idle::Terminal, true}),
    [](const ::testing::TestParamInfo<IdleCase>& param) {
      return std::string(param.param.name);
    });

// A receiver (the peer, with SIGPIPE at its default) writes into a pipe
// whose reader has gone: it lives, ends SINK_FAILED with EPIPE, and its
// sender sees the stop instead of a confirmation.
TEST_F(HostTest, AReceiverWritingToAClosedPipeEndsWithEpipe) {
  Process receiver(peerProgram(), {"recv-closed-pipe", key_});
  ASSERT_EQ(receiver.readLine(), "started");
  Object object;
  PatternSource source;
  source.total = 100000;
  TandryStreamResult result;
  const int status =
      TandrySendCallback(object.file, key_.c_str(), 65536, PatternSource::read,
                         &source, &options_, &result);
  EXPECT_EQ(receiver.waitForLine("status="),
            statusLine(TANDRY_STREAM_SINK_FAILED, 0) +
                " error=" + std::to_string(EPIPE));
  EXPECT_EQ(receiver.wait(), 0);
  EXPECT_NE(status, TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(object.file->IsStoped(), 1);
}

}  // namespace
}  // namespace tandry_host_test
