// How a call ends without its stream: the timeout, a stop from the host's
// signal handler or from another thread (which reaches the peer), and a
// receiver whose pipe takes nothing, stopped or left by its sender, also
// under a storm of the host's signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <tandry_host.h>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"

namespace tandry_host_test {
namespace {

// No peer within the timeout ends either side's call, which then leaves no
// channel behind.
TEST_F(HostTest, TheTimeoutEndsAWaitForAPeer) {
  options_.timeoutMs = 200;
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "sender" : "receiver");
    Object object;
    PatternSource source;
    source.total = 10;
    PatternSink sink;
    TandryStreamResult result;
    const auto start = Clock::now();
    const int status = sending
                           ? TandrySendCallback(object.file, key_.c_str(), 4096,
                                                PatternSource::read, &source,
                                                &options_, &result)
                           : TandryReceiveCallback(object.file, key_.c_str(),
                                                   PatternSink::write, &sink,
                                                   &options_, &result);
    EXPECT_EQ(status, TANDRY_STREAM_TIMEOUT);
    EXPECT_GE(msSince(start), 200);
    EXPECT_LT(msSince(start), 5000);
  }
}

#if !defined(_WIN32)
std::atomic<ITandryFile*> g_stoppedBySignal{nullptr};
void stopFromHandler(int) { TandryStreamStop(g_stoppedBySignal.load()); }

// A host may stop the call from its own signal handler, which interrupts
// the very thread that waits in the call: the call ends as "stopped here".
TEST_F(HostTest, AStopFromASignalHandlerEndsTheCall) {
  Object object;
  g_stoppedBySignal = object.file;
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = stopFromHandler;
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
  // The signal comes once the call has told that it waits.
  struct Told {
    std::atomic<bool> waits{false};
    static void note(void* self, int) {
      static_cast<Told*>(self)->waits = true;
    }
  } told;
  options_.waiting = Told::note;
  options_.context = &told;
  const pthread_t caller = pthread_self();
  std::thread signaller([caller, &told] {
    tandry_test::waitUntil([&told] { return told.waits.load(); });
    pthread_kill(caller, SIGUSR1);
  });
  PatternSink sink;
  TandryStreamResult result;
  const auto start = Clock::now();
  // No sender: the call waits for the channel until the stop.
  const int status = TandryReceiveCallback(
      object.file, key_.c_str(), PatternSink::write, &sink, &options_, &result);
  signaller.join();
  sigaction(SIGUSR1, &before, nullptr);
  g_stoppedBySignal = nullptr;
  EXPECT_EQ(status, TANDRY_STREAM_STOPPED_HERE);
  EXPECT_LT(msSince(start), 2000);
}
#endif

// A stop from another thread ends the call as "stopped here" at once, and
// the peer sees it as stopped by its peer.
TEST_F(HostTest, AStopFromAnotherThreadEndsTheCallAndReachesThePeer) {
  constexpr long long kSenderStallsAt = 200000;
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "sender" : "receiver");
    const std::string k = key_ + (sending ? "s" : "r");
    Process peer(
        peerProgram(),
        sending ? std::vector<std::string>{"recv-stall", k, "1000"}
                : std::vector<std::string>{"send-stall", k, "65536",
                                           std::to_string(kSenderStallsAt)});
    ASSERT_EQ(peer.readLine(), "started");
    Object object;
    PatternSource source;
    source.total = 1 << 30;
    PatternSink sink;
    TandryStreamResult result;
    MovedBytes moved;
    TandryStreamOptions options = options_;
    moved.watch(options);
    std::future<int> ended = std::async(std::launch::async, [&] {
      return sending ? TandrySendCallback(object.file, k.c_str(), 65536,
                                          PatternSource::read, &source,
                                          &options, &result)
                     : TandryReceiveCallback(object.file, k.c_str(),
                                             PatternSink::write, &sink,
                                             &options, &result);
    });
    ASSERT_TRUE(waitForPeers(object.file, 2));
    // The stop comes mid-stream: once more than the ring went out and the
    // ring is full again behind the stalled receiver, or every byte that
    // the stalled sender gave was taken here.
    EXPECT_TRUE(tandry_test::waitUntil([&] {
      return sending ? moved.done > 65536 && ringIsFull(k)
                     : moved.done == kSenderStallsAt;
    }));
    const auto stopped = Clock::now();
    EXPECT_EQ(TandryStreamStop(object.file), 1);
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(2)),
              std::future_status::ready);
    EXPECT_LT(msSince(stopped), 500);
    EXPECT_EQ(ended.get(), TANDRY_STREAM_STOPPED_HERE);
    if (!sending) {
      // The stalled sender is in its read; the stop mark waits for it.
      EXPECT_EQ(object.file->IsStoped(), 1);
    }
    peer.kill(SIGKILL);
    peer.wait();
  }
  // Sticky: a call on a stopped object ends at once.
  Object object;
  TandryStreamStop(object.file);
  PatternSink sink;
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, nullptr),
            TANDRY_STREAM_STOPPED_HERE);
}

#if defined(__linux__)
void onHostSignal(int) {}

// A host whose own signal handler runs on the receiving thread every
// millisecond, as a host with a timer, or the command's Ctrl-C, has one: each
// signal cuts short the receiver's wait for room in its pipe.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction action {};
    action.sa_handler = onHostSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, &before_);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    // Only the thread that calls takeHere() gets the signals.
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    struct itimerval every {};
    every.it_interval.tv_usec = 1000;
    every.it_value.tv_usec = 1000;
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  ~SignalStorm() {
    const struct itimerval off {};
    setitimer(ITIMER_REAL, &off, nullptr);
    // A signal still pending, since the thread that took them has ended,
    // reaches the empty handler here, before the disposition goes back.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    sigaction(SIGALRM, &before_, nullptr);
  }
  static void takeHere() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
  }

 private:
  struct sigaction before_ {};
};

struct StalledPipeCase {
  const char* name;
  bool killSender;
  bool signalled;  // the host's handler keeps interrupting the receiver
};

// A receiver writes a pipe straight from the ring, but only as far as the
// pipe has room: with a reader that takes nothing, the call still ends on a
// stop and on its sender's death, also while signals keep cutting its waits
// short, and what it counts as written is what the pipe holds.
TEST_F(HostTest, APipeThatTakesNothingNeverKeepsTheReceiverFromItsEnd) {
  const StalledPipeCase cases[] = {{"stopped here", false, false},
                                   {"sender killed", true, false},
                                   {"stopped under signals", false, true}};
  for (const StalledPipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool killSender = c.killSender;
    const std::string k = key_ + c.name[0] + (c.signalled ? "u" : "");
    Process peer(peerProgram(),
                 {"send-pattern", k, "1048576", std::to_string(256LL << 20)});
    ASSERT_EQ(peer.readLine(), "started");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const long long pipeBytes = ::fcntl(fds[1], F_GETPIPE_SZ);
    Object object;
    options_.timeoutMs = 0;
    TandryStreamResult result;
    std::unique_ptr<SignalStorm> storm;
    if (c.signalled) storm.reset(new SignalStorm);
    std::future<int> ended = std::async(std::launch::async, [&] {
      if (c.signalled) SignalStorm::takeHere();
      return TandryReceiveFd(object.file, k.c_str(), fds[1], &options_,
                             &result);
    });
    ASSERT_TRUE(waitForPeers(object.file, 2));
    // The pipe has taken what it takes and the ring has filled behind it.
    EXPECT_TRUE(tandry_test::waitUntil([&] {
      int held = 0;
      return ringIsFull(k) && ::ioctl(fds[0], FIONREAD, &held) == 0 &&
             held > pipeBytes / 2;
    }));
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(0)),
              std::future_status::timeout);
    const auto at = Clock::now();
    if (killSender) {
      peer.kill(SIGKILL);
      EXPECT_EQ(peer.wait(), kKilled);
    } else {
      EXPECT_EQ(TandryStreamStop(object.file), 1);
    }
    const bool inTime =
        ended.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "still writing 2 s after the end";
    if (!inTime) {
      // Unblocks a write that should never have waited.
      ::close(fds[0]);
      fds[0] = -1;
    }
    EXPECT_EQ(ended.get(), killSender ? TANDRY_STREAM_PEER_GONE
                                      : TANDRY_STREAM_STOPPED_HERE);
    storm.reset();
    EXPECT_LT(msSince(at), 2500);
    int unread = 0;
    if (fds[0] >= 0) {
      ASSERT_EQ(::ioctl(fds[0], FIONREAD, &unread), 0);
      EXPECT_EQ(result.bytes, unread);
      EXPECT_GT(unread, pipeBytes / 2);
    }
    if (!killSender) {
      peer.kill(SIGKILL);
      peer.wait();
    }
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
}
#endif  // __linux__: the pipe's size and fill are Linux calls

}  // namespace
}  // namespace tandry_host_test
