// Confirmed receipts between real processes: every byte arrives and both
// sides end confirmed through every kind of source and sink, and the
// receiver's confirm hook decides what the sender learns.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <tandry_host.h>
#include <string>
#include <thread>
#include <vector>

#include "hostfixture.h"

namespace tandry_host_test {
namespace {

// Moves whole streams between this process and a peer program, then compares what both ends report
// with what reached the sink. A case row picks which end runs here and what feeds and takes the
// bytes; the peer is started first, the call here blocks until the stream ends, and only then are
// the peer's status line and exit code checked. PipeEnd works the far end of a pipe on its own
// thread, because the blocking call needs someone to fill or empty that pipe meanwhile. The
// confirm tests reuse the callback receiver and vary only the hook's answer.
enum class Side { Fd, Pipe, Callback };

struct ReceiptCase {
  const char* name;
  Side source;  // the peer's, for a sender there; else this process's
  // On the peer's side only Callback is told apart: Fd and Pipe both run its file command, so a
  // pipe is exercised only at this process's end.
  Side sink;
  bool senderHere;
  long long size;
};

// A pipe whose far end a thread of this process feeds or drains.
struct PipeEnd {
  // A descriptor of -1 is already closed, and the destructor skips it.
  int fds[2] = {-1, -1};
  std::thread worker;
  // Filled by the drain thread without a lock, so read it only after joining worker.
  std::string drained;
  PipeEnd() { EXPECT_EQ(::pipe(fds), 0); }
  // Joins before closing, since the worker still uses fds. After drain() the write end must
  // already be closed by closeWriteEnd(), or the reader never meets end of file and this join
  // waits forever.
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
      // A pipe may take only part of a write, so each pass goes on from the bytes already taken. A
      // failed write ends the feed early, and the byte counts checked after the call then fall
      // short.
      while (at < bytes.size()) {
        const ssize_t put =
            ::write(fds[1], bytes.data() + at, bytes.size() - at);
        if (put <= 0) break;
        at += size_t(put);
      }
      ::close(fds[1]);
      // Cleared so that the destructor does not close the same number twice; the close before it
      // gives the reading call its end of file.
      fds[1] = -1;
    });
    return fds[0];
  }
  int drain() {  // returns the write end
    worker = std::thread([this] {
      char buffer[65536];
      ssize_t got;
      // Ends on 0, once no write end is open, or on an error.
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

// HostTest is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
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
    // Nothing is sent before the receiver has reported that it runs.
    ASSERT_EQ(receiver.readLine(), "started");
    int status;
    if (c.source == Side::Callback) {
      PatternSource source;
      source.total = c.size;
      status =
          TandrySendCallback(object.file, key_.c_str(), ring,
                             PatternSource::read, &source, &options_, &result);
    } else if (c.source == Side::Pipe) {
      // Lives to the end of this block, where its destructor joins the feeder and closes the read
      // end.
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
    // Cut before " bad", so that one comparison of status and byte count serves both receiver
    // commands.
    EXPECT_EQ(line.substr(0, line.find(" bad")),
              statusLine(TANDRY_STREAM_CONFIRMED, c.size));
    // The pattern receiver checks the bytes itself and reports bad=-1 when none differ; the file
    // receiver's output is read back here instead.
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
      // Created after the peer was started, so the peer cannot inherit a write end that would hold
      // back end of file.
      PipeEnd pipe;
      status = TandryReceiveFd(object.file, key_.c_str(), pipe.drain(),
                               &options_, &result);
      // The order matters: closing the write end lets the reader finish, and the join makes
      // drained complete and fit to read.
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
    // The sender prints "started" first, which was not read above, so this waits for the status
    // line rather than taking the next one.
    EXPECT_EQ(sender.waitForLine("status="),
              statusLine(TANDRY_STREAM_CONFIRMED, c.size));
    EXPECT_EQ(sender.wait(), 0);
  }
  // The progress checks need at least one report, which an empty stream is not held to.
  if (c.size > 0) {
    EXPECT_FALSE(progress.backwards);
    EXPECT_EQ(progress.last, c.size);
    EXPECT_EQ(progress.size, c.size);
  }
}

// With the 65536-byte ring this is 48 full rings and 4321 bytes more, so the ring is reused many
// times and the last piece is a partial one.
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
      // Test names may hold only letters, digits and underscores, and must differ within the
      // suite, so the row names keep to that.
      return std::string(param.param.name);
    });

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

// Found by GoogleTest through the type's namespace; without it a failing row would be shown as raw
// bytes.
void PrintTo(const ConfirmCase& row, std::ostream* out) { *out << row.name; }

class ConfirmHookTest : public HostTest,
                        public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmHookTest, DecidesWhatTheSenderLearns) {
  const ConfirmCase& c = GetParam();
  // More than the 65536-byte ring: the last 34464 bytes can go in only after the receiver has
  // taken some out.
  constexpr long long kBytes = 100000;
  struct Hook {
    PatternSink sink;
    int answer = 0;
    int calls = 0;
    // Stays -1 if the hook never runs, which differs from a call made with 0 bytes in the sink.
    long long heldAtCall = -1;
    static int confirm(void* self) {
      auto* hook = static_cast<Hook*>(self);
      ++hook->calls;
      // Notes the sink's count at the time of the call, so a hook run before the last byte would
      // show less than kBytes.
      hook->heldAtCall = hook->sink.done;
      return hook->answer;
    }
  } hook;
  hook.answer = c.answer;
  options_.confirm = Hook::confirm;
  // The hook gets the whole Hook, while the write callback gets only its sink as a separate
  // argument below.
  options_.context = &hook;
  Process sender(peerProgram(),
                 {"send-pattern", key_, "65536", std::to_string(kBytes)});
  Object object;
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &hook.sink, &options_, &result),
            c.receiverEnds);
  // The byte count is the full 100000 for both answers; a refusal changes only the status.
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

}  // namespace
}  // namespace tandry_host_test
