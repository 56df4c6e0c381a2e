// The host layer between real processes: confirmed receipts through every
// kind of source and sink, a killed peer, a second receiver, a dead
// producer's leftover, the timeout, the stop from another thread, and hosts
// of the twelve operations alone on the other end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <tandry_host.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"
#include "rawrecord.h"
#include "testsupport.h"

namespace tandry_host_test {
namespace {

// Progress as a host sees it: never backwards, ending at the size.
struct ProgressLog {
  long long last = -1;
  long long size = -2;
  bool backwards = false;
  static void note(void* self, long long done, long long size) {
    auto* log = static_cast<ProgressLog*>(self);
    if (done < log->last) log->backwards = true;
    log->last = done;
    log->size = size;
  }
};

enum class Side { Fd, Pipe, Callback };

struct ReceiptCase {
  const char* name;
  Side source;  // the peer's, for a sender there; else this process's
  Side sink;
  bool senderHere;
  long long size;
};

// A pipe whose far end a thread of this process feeds or drains.
struct PipeEnd {
  int fds[2] = {-1, -1};
  std::thread worker;
  std::string drained;
  PipeEnd() { EXPECT_EQ(::pipe(fds), 0); }
  ~PipeEnd() {
    if (worker.joinable()) worker.join();
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int feed(long long size) {  // returns the read end
    worker = std::thread([this, size] {
      std::vector<char> bytes(static_cast<size_t>(size));
      tandry_test::fillPattern(bytes.data(), 0, size, 7);
      size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t put =
            ::write(fds[1], bytes.data() + at, bytes.size() - at);
        if (put <= 0) break;
        at += size_t(put);
      }
      ::close(fds[1]);
      fds[1] = -1;
    });
    return fds[0];
  }
  int drain() {  // returns the write end
    worker = std::thread([this] {
      char buffer[65536];
      ssize_t got;
      while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0)
        drained.append(buffer, size_t(got));
    });
    return fds[1];
  }
  void closeWriteEnd() {
    ::close(fds[1]);
    fds[1] = -1;
  }
};

class ReceiptTest : public HostTest,
                    public ::testing::WithParamInterface<ReceiptCase> {};

// Every byte arrives and both sides end confirmed, whichever kinds of source
// and sink meet, with the stream several times the ring.
TEST_P(ReceiptTest, EveryByteArrivesAndBothSidesEndConfirmed) {
  const ReceiptCase& c = GetParam();
  const int ring = 64 * 1024;
  ProgressLog progress;
  options_.progress = ProgressLog::note;
  options_.context = &progress;
  TandryStreamResult result;
  Object object;
  if (c.senderHere) {
    const std::string out = file("out");
    Process receiver(peerProgram(),
                     c.sink == Side::Callback
                         ? std::vector<std::string>{"recv-pattern", key_}
                         : std::vector<std::string>{"recv-file", key_, out});
    ASSERT_EQ(receiver.readLine(), "started");
    int status;
    if (c.source == Side::Callback) {
      PatternSource source;
      source.total = c.size;
      status =
          TandrySendCallback(object.file, key_.c_str(), ring,
                             PatternSource::read, &source, &options_, &result);
    } else if (c.source == Side::Pipe) {
      PipeEnd pipe;
      status = TandrySendFd(object.file, key_.c_str(), ring, pipe.feed(c.size),
                            &options_, &result);
    } else {
      const int fd = ::open(writePattern("in", c.size).c_str(), O_RDONLY);
      status =
          TandrySendFd(object.file, key_.c_str(), ring, fd, &options_, &result);
      ::close(fd);
    }
    EXPECT_EQ(status, TANDRY_STREAM_CONFIRMED);
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.bytes, c.size);
    EXPECT_EQ(result.announced, c.size);
    const std::string line = receiver.readLine();
    EXPECT_EQ(line.substr(0, line.find(" bad")),
              statusLine(TANDRY_STREAM_CONFIRMED, c.size));
    if (c.sink == Side::Callback)
      EXPECT_NE(line.find("bad=-1"), std::string::npos);
    else
      EXPECT_TRUE(holdsPattern(out, c.size));
    EXPECT_EQ(receiver.wait(), 0);
  } else {
    const std::string in = writePattern("in", c.size);
    Process sender(peerProgram(),
                   c.source == Side::Callback
                       ? std::vector<std::string>{"send-pattern", key_,
                                                  std::to_string(ring),
                                                  std::to_string(c.size)}
                       : std::vector<std::string>{"send-file", key_,
                                                  std::to_string(ring), in});
    int status;
    std::string received;
    if (c.sink == Side::Callback) {
      PatternSink sink;
      status =
          TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                &sink, &options_, &result);
      EXPECT_EQ(sink.bad, -1);
      EXPECT_EQ(sink.done, c.size);
    } else if (c.sink == Side::Pipe) {
      PipeEnd pipe;
      status = TandryReceiveFd(object.file, key_.c_str(), pipe.drain(),
                               &options_, &result);
      pipe.closeWriteEnd();
      pipe.worker.join();
      EXPECT_EQ(pipe.drained.size(), size_t(c.size));
      EXPECT_LT(tandry_test::checkPattern(pipe.drained.data(), 0, c.size, 7),
                0);
    } else {
      const std::string out = file("out");
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      options_.flags = TANDRY_STREAM_SYNC;
      status =
          TandryReceiveFd(object.file, key_.c_str(), fd, &options_, &result);
      ::close(fd);
      EXPECT_TRUE(holdsPattern(out, c.size));
    }
    EXPECT_EQ(status, TANDRY_STREAM_CONFIRMED);
    EXPECT_EQ(result.bytes, c.size);
    EXPECT_EQ(result.announced, c.size);
    EXPECT_EQ(sender.waitForLine("status="),
              statusLine(TANDRY_STREAM_CONFIRMED, c.size));
    EXPECT_EQ(sender.wait(), 0);
  }
  if (c.size > 0) {
    EXPECT_FALSE(progress.backwards);
    EXPECT_EQ(progress.last, c.size);
    EXPECT_EQ(progress.size, c.size);
  }
}

const long long kStream = 3 * 1024 * 1024 + 4321;

INSTANTIATE_TEST_SUITE_P(
    Kinds, ReceiptTest,
    ::testing::Values(ReceiptCase{"file_to_file_here_receives", Side::Fd,
                                  Side::Fd, false, kStream},
                      ReceiptCase{"callback_to_callback_here_receives",
                                  Side::Callback, Side::Callback, false,
                                  kStream},
                      ReceiptCase{"file_to_pipe_here_receives", Side::Fd,
                                  Side::Pipe, false, kStream},
                      ReceiptCase{"empty_stream", Side::Fd, Side::Fd, false, 0},
                      ReceiptCase{"file_to_file_here_sends", Side::Fd, Side::Fd,
                                  true, kStream},
                      ReceiptCase{"callback_to_callback_here_sends",
                                  Side::Callback, Side::Callback, true,
                                  kStream},
                      ReceiptCase{"pipe_to_file_here_sends", Side::Pipe,
                                  Side::Fd, true, kStream}),
    [](const ::testing::TestParamInfo<ReceiptCase>& param) {
      return std::string(param.param.name);
    });

enum class Call { SendFd, SendCallback, ReceiveFd, ReceiveCallback };

struct KillCase {
  const char* name;
  Call call;
};

class KilledPeerTest : public HostTest,
                       public ::testing::WithParamInterface<KillCase> {};

// A peer killed mid-stream is seen by the attach count and ends the call
// with "peer gone" well within 2 s, without a timeout.
TEST_P(KilledPeerTest, EndsTheCallAsPeerGone) {
  const Call call = GetParam().call;
  const bool sending = call == Call::SendFd || call == Call::SendCallback;
  options_.timeoutMs = 0;
  const int ring = 64 * 1024;
  Object object;
  // The peer stalls mid-stream: a receiver after a few bytes (the ring then
  // fills), a sender after more than the ring.
  Process peer(peerProgram(),
               sending
                   ? std::vector<std::string>{"recv-stall", key_, "1000"}
                   : std::vector<std::string>{"send-stall", key_,
                                              std::to_string(ring), "200000"});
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
      case Call::SendFd:
        status = TandrySendFd(object.file, key_.c_str(), ring, inFd, &options_,
                              &result);
        break;
      case Call::SendCallback:
        status = TandrySendCallback(object.file, key_.c_str(), ring,
                                    PatternSource::read, &source, &options_,
                                    &result);
        break;
      case Call::ReceiveFd:
        status = TandryReceiveFd(object.file, key_.c_str(), outFd, &options_,
                                 &result);
        break;
      case Call::ReceiveCallback:
        status =
            TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result);
        break;
    }
    done.set_value(status);
  });
  ASSERT_TRUE(waitForPeers(object.file, 2));
  // Well into the stream: the ring has filled, or more than the ring came.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
    ::testing::Values(KillCase{"SendFd", Call::SendFd},
                      KillCase{"SendCallback", Call::SendCallback},
                      KillCase{"ReceiveFd", Call::ReceiveFd},
                      KillCase{"ReceiveCallback", Call::ReceiveCallback}),
    [](const ::testing::TestParamInfo<KillCase>& param) {
      return std::string(param.param.name);
    });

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
    static void note(void* self, int state) {
      static_cast<Waits*>(self)->seen.push_back(state);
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
  std::future<int> received = std::async(std::launch::async, [&] {
    return TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                 &sink, &options_, &result);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Process sender(peerProgram(), {"send-pattern", key_, "65536", "100000"});
  EXPECT_EQ(sender.waitForLine("status="),
            statusLine(TANDRY_STREAM_CONFIRMED, 100000));
  EXPECT_EQ(received.get(), TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(sink.done, 100000);
  EXPECT_EQ(sink.bad, -1);
}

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
  const pthread_t caller = pthread_self();
  std::thread signaller([caller] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
  for (const bool sending : {true, false}) {
    SCOPED_TRACE(sending ? "sender" : "receiver");
    const std::string k = key_ + (sending ? "s" : "r");
    Process peer(
        peerProgram(),
        sending ? std::vector<std::string>{"recv-stall", k, "1000"}
                : std::vector<std::string>{"send-stall", k, "65536", "200000"});
    ASSERT_EQ(peer.readLine(), "started");
    Object object;
    PatternSource source;
    source.total = 1 << 30;
    PatternSink sink;
    TandryStreamResult result;
    std::future<int> ended = std::async(std::launch::async, [&] {
      return sending ? TandrySendCallback(object.file, k.c_str(), 65536,
                                          PatternSource::read, &source,
                                          &options_, &result)
                     : TandryReceiveCallback(object.file, k.c_str(),
                                             PatternSink::write, &sink,
                                             &options_, &result);
    });
    ASSERT_TRUE(waitForPeers(object.file, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
    // Long enough for the pipe and the ring to fill.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

// A producer that knows only the twelve operations feeds the layer's
// receiver, which confirms into a record that producer never reads.
TEST_F(HostTest, AProducerOfTheTwelveOperationsFeedsTheReceiver) {
  const long long size = 300000;
  Process producer(
      tandry_test::peerProgram(),
      {"create", key_, "65536", "setsize", std::to_string(size), "write",
       std::to_string(size), "10000", "1", "7", "flush", "hold"});
  ASSERT_EQ(producer.readLine(), "create=1");
  Object object;
  const std::string out = file("out");
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveFd(object.file, key_.c_str(), fd, &options_, &result),
            TANDRY_STREAM_CONFIRMED);
  ::close(fd);
  EXPECT_TRUE(holdsPattern(out, size));
  EXPECT_EQ(producer.waitForLine("hold"), "hold");
  producer.writeLine("");
  EXPECT_EQ(producer.wait(), 0);
}

// A producer that announces the size only after its last byte, once the
// receiver has taken them all: the host's progress still learns the size.
TEST_F(HostTest, ASizeThatComesAfterTheBytesReachesTheHostsProgress) {
  Process producer(tandry_test::peerProgram(),
                   {"create", key_, "4096", "writebytes", "hello", "1", "sleep",
                    "300", "setsize", "5", "flush", "hold"});
  ASSERT_EQ(producer.readLine(), "create=1");
  ProgressLog progress;
  options_.progress = ProgressLog::note;
  options_.context = &progress;
  Object object;
  PatternSink sink;
  TandryStreamResult result;
  // The bytes are no pattern: only their count matters here.
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result),
            TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(result.bytes, 5);
  EXPECT_EQ(result.announced, 5);
  EXPECT_EQ(progress.last, 5);
  EXPECT_EQ(progress.size, 5);
  EXPECT_EQ(producer.waitForLine("hold"), "hold");
  producer.writeLine("");
  EXPECT_EQ(producer.wait(), 0);
}

class TwelveOperationsConsumerTest
    : public HostTest,
      public ::testing::WithParamInterface<Side> {};

// A consumer that knows only the twelve operations drains the layer's
// sender and leaves: every byte was taken, in order, and nobody confirmed.
// From a file the sender reads into its part of the ring with the lock
// given back while the consumer copies out of its own part under the lock,
// in pieces that never line up with the sender's passes.
TEST_P(TwelveOperationsConsumerTest, TakesEveryByteAndLeavesUnconfirmed) {
  const long long size = 300000;
  // The consumer's last operation, and whether the sender's object then
  // shows the stop mark: a consumer that stopped is told apart from one
  // that left without a word.
  const std::string in = writePattern("in", size);
  for (const bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "stops after reading" : "leaves after reading");
    const std::string k = key_ + (stops ? "s" : "l");
    Object object;
    TandryStreamResult result;
    PatternSource source;
    source.total = size;
    const int fd = ::open(in.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::future<int> sent = std::async(std::launch::async, [&] {
      if (GetParam() == Side::Fd)
        return TandrySendFd(object.file, k.c_str(), 65536, fd, &options_,
                            &result);
      return TandrySendCallback(object.file, k.c_str(), 65536,
                                PatternSource::read, &source, &options_,
                                &result);
    });
    ASSERT_TRUE(waitForPeers(object.file, 1));
    Process consumer(tandry_test::peerProgram(),
                     {"open", k, "read", std::to_string(size), "10000", "1",
                      "7", stops ? "stop" : "release"});
    EXPECT_EQ(consumer.readLine(), "open=1");
    EXPECT_EQ(consumer.readLine(),
              "read=" + std::to_string(size) + " bad=-1 last=10000");
    EXPECT_EQ(consumer.wait(), 0);
    ASSERT_EQ(sent.wait_for(std::chrono::seconds(5)),
              std::future_status::ready);
    EXPECT_EQ(sent.get(), TANDRY_STREAM_UNCONFIRMED);
    EXPECT_EQ(result.bytes, size);
    EXPECT_EQ(object.file->IsStoped(), stops ? 1 : 0);
    ::close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, TwelveOperationsConsumerTest,
                         ::testing::Values(Side::Fd, Side::Callback),
                         [](const ::testing::TestParamInfo<Side>& param) {
                           return std::string(
                               param.param == Side::Fd ? "file" : "callback");
                         });

// Misuse is refused before anything is made or opened.
// What a send announces before the first byte: a file's bytes from its
// offset; nothing where the size says nothing about what a read returns.
TEST_F(HostTest, TheDescriptorSizeIsWhatASendAnnounces) {
  const std::string in = writePattern("sized", 10000);
  const std::string empty = writePattern("empty", 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct Case {
    const char* name;
    std::string path;  // empty: the pipe's read end
    off_t offset;
    long long size;
  };
  const Case cases[] = {
      {"a file", in, 0, 10000},
      {"a file read from part way", in, 4000, 6000},
      {"a file read past its end", in, 20000, 0},
      {"an empty file", empty, 0, 0},
      {"a file of /proc, which says 0", "/proc/self/status", 0, -1},
      {"a file of /sys, which says a page",
       "/sys/kernel/mm/transparent_hugepage/enabled", 0, -1},
      {"the null device", "/dev/null", 0, -1},
      {"a pipe", "", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.path.empty() ? fds[0] : ::open(c.path.c_str(), O_RDONLY);
    if (fd < 0) continue;  // a /sys without that file
    if (!c.path.empty()) {
      ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
    }
    EXPECT_EQ(TandryDescriptorSize(fd), c.size);
    if (!c.path.empty()) {
      // The offset stays where it was.
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), c.offset);
      ::close(fd);
    }
  }
  EXPECT_EQ(TandryDescriptorSize(-1), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(HostTest, BadArgumentsAreRefused) {
  Object used;
  ASSERT_EQ(used.file->Create((key_ + "u").c_str(), 4096), 1);
  Object fresh;
  TandryStreamOptions tooSmall = options_;
  tooSmall.size = 4;
  TandryStreamOptions negative = options_;
  negative.timeoutMs = -1;
  TandryStreamOptions belowUnknown = options_;
  belowUnknown.announcedSize = -2;
  TandryStreamOptions emptyWithASize = options_;
  emptyWithASize.flags = TANDRY_STREAM_EMPTY;
  emptyWithASize.announcedSize = 10;
  TandryStreamOptions negativeLargest = options_;
  negativeLargest.maxSize = -1;
  // Arguments are looked at before the stop: a stopped object's misuse is
  // told as misuse.
  Object stopped;
  TandryStreamStop(stopped.file);
  PatternSource source;
  PatternSink sink;
  const int fd = ::open(writePattern("in", 10).c_str(), O_RDONLY);
  struct Misuse {
    const char* name;
    std::function<int(TandryStreamResult*)> call;
  };
  const char* key = key_.c_str();
  const std::vector<Misuse> cases = {
      {"null object",
       [&](TandryStreamResult* r) {
         return TandrySendFd(nullptr, key, 4096, fd, &options_, r);
       }},
      {"used object",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(used.file, key, PatternSink::write, &sink,
                                      &options_, r);
       }},
      {"null key",
       [&](TandryStreamResult* r) {
         return TandryReceiveFd(fresh.file, nullptr, fd, &options_, r);
       }},
      {"ring of 0",
       [&](TandryStreamResult* r) {
         return TandrySendCallback(fresh.file, key, 0, PatternSource::read,
                                   &source, &options_, r);
       }},
      {"closed descriptor",
       [&](TandryStreamResult* r) {
         return TandrySendFd(fresh.file, key, 4096, -1, &options_, r);
       }},
      {"null read",
       [&](TandryStreamResult* r) {
         return TandrySendCallback(fresh.file, key, 4096, nullptr, nullptr,
                                   &options_, r);
       }},
      {"null write",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(fresh.file, key, nullptr, nullptr,
                                      &options_, r);
       }},
      {"options too small",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(fresh.file, key, PatternSink::write,
                                      &sink, &tooSmall, r);
       }},
      {"negative timeout",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(fresh.file, key, PatternSink::write,
                                      &sink, &negative, r);
       }},
      {"announced size below -1",
       [&](TandryStreamResult* r) {
         return TandrySendFd(fresh.file, key, 4096, fd, &belowUnknown, r);
       }},
      {"an empty stream with a size",
       [&](TandryStreamResult* r) {
         return TandrySendFd(fresh.file, key, 4096, fd, &emptyWithASize, r);
       }},
      {"negative largest size",
       [&](TandryStreamResult* r) {
         return TandryReceiveFd(fresh.file, key, fd, &negativeLargest, r);
       }},
      {"stopped object, null write",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(stopped.file, key, nullptr, nullptr,
                                      &options_, r);
       }},
  };
  for (const Misuse& c : cases) {
    SCOPED_TRACE(c.name);
    TandryStreamResult result;
    result.status = -1;
    EXPECT_EQ(c.call(&result), TANDRY_STREAM_BAD_ARGUMENTS);
    EXPECT_EQ(result.status, TANDRY_STREAM_BAD_ARGUMENTS);
    EXPECT_EQ(c.call(nullptr), TANDRY_STREAM_BAD_ARGUMENTS);
  }
  EXPECT_EQ(TandryPeerCount(fresh.file), -1) << "nothing was made or opened";
  EXPECT_EQ(TandryPeerCount(nullptr), -1);
  EXPECT_EQ(TandryStreamStop(nullptr), 0);
  ::close(fd);
}

}  // namespace
}  // namespace tandry_host_test

namespace tandry_host_test {
namespace {

// The receiver's last word: its confirm hook runs once, after every byte is
// in the sink, and a refusal stops the sender instead of confirming it (the
// sender, with every byte taken, tells it as a receiver that did not
// confirm).
struct ConfirmCase {
  const char* name;
  int answer;
  int receiverEnds;
  int senderEnds;
};

void PrintTo(const ConfirmCase& row, std::ostream* out) { *out << row.name; }

class ConfirmHookTest : public HostTest,
                        public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmHookTest, DecidesWhatTheSenderLearns) {
  const ConfirmCase& c = GetParam();
  constexpr long long kBytes = 100000;
  struct Hook {
    PatternSink sink;
    int answer = 0;
    int calls = 0;
    long long heldAtCall = -1;
    static int confirm(void* self) {
      auto* hook = static_cast<Hook*>(self);
      ++hook->calls;
      hook->heldAtCall = hook->sink.done;
      return hook->answer;
    }
  } hook;
  hook.answer = c.answer;
  options_.confirm = Hook::confirm;
  options_.context = &hook;
  Process sender(peerProgram(),
                 {"send-pattern", key_, "65536", std::to_string(kBytes)});
  Object object;
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &hook.sink, &options_, &result),
            c.receiverEnds);
  EXPECT_EQ(sender.waitForLine("status="), statusLine(c.senderEnds, kBytes));
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.heldAtCall, kBytes);
  EXPECT_EQ(result.bytes, kBytes);
  EXPECT_EQ(hook.sink.bad, -1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ConfirmHookTest,
    ::testing::Values(ConfirmCase{"Confirms", 1, TANDRY_STREAM_CONFIRMED,
                                  TANDRY_STREAM_CONFIRMED},
                      ConfirmCase{"Refuses", 0, TANDRY_STREAM_REFUSED_HERE,
                                  TANDRY_STREAM_UNCONFIRMED}),
    [](const ::testing::TestParamInfo<ConfirmCase>& param) {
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
