// A host that forks while it holds a channel (a helper started with fork and
// no quick exec, system(), some popen()s): the child holds none of the
// channel's mappings, so it never counts as the host's peer, and its end is
// no peer's end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "channel.h"
#include "tandry_host.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

// The sender's source and what its callbacks saw.
struct ForkingSender {
  ITandryFile* file = nullptr;
  long long total = 0;
  long long done = 0;
  pid_t child = -1;
  int countWithChild = -1;  // TandryPeerCount while the child lives
  int mostPeers = -1;       // the most TandryPeerCount read while bytes moved

  static int read(void* self, char* buffer, int capacity) {
    auto* s = static_cast<ForkingSender*>(self);
    const long long left = s->total - s->done;
    const int count = left < capacity ? static_cast<int>(left) : capacity;
    fillPattern(buffer, s->done, count, 31);
    s->done += count;
    return count;
  }
  static void progress(void* self, long long, long long) {
    auto* s = static_cast<ForkingSender*>(self);
    const int peers = TandryPeerCount(s->file);
    if (peers > s->mostPeers) s->mostPeers = peers;
  }
  // While it waits for its receiver, the sender forks a child that holds
  // on for a second and ends; it reads its peer count with the child alive.
  static void waiting(void* self, int what) {
    auto* s = static_cast<ForkingSender*>(self);
    if (what != TANDRY_WAIT_FOR_RECEIVER || s->child != -1) return;
    s->child = ::fork();
    if (s->child == 0) {
      ::usleep(1000 * 1000);
      ::_exit(1);
    }
    s->countWithChild = TandryPeerCount(s->file);
  }
};

TEST(ForkedChild, IsNoPeerAndItsEndIsNoPeersEnd) {
  const std::string why = whyNoPosixProcesses();
  if (!why.empty()) GTEST_SKIP() << why;
  const std::string command = TANDRY_COMMAND_FILE;
  if (!fileExists(command)) GTEST_SKIP() << "the tandry command is not built";
  PrivateTempDir tmp;
  const std::string key = uniqueKey("fork");
  const std::string out = tmp.path() + "/received";
  // The receiver comes well after the child has ended.
  Process receiver("sh", {"-c", "sleep 2.5; exec \"$0\" recv \"$1\" \"$2\"",
                          command, key, out});

  Channel channel;
  ForkingSender sender;
  sender.file = channel.get();
  sender.total = 300 << 10;
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.timeoutMs = 20000;
  options.announcedSize = sender.total;
  options.progress = &ForkingSender::progress;
  options.waiting = &ForkingSender::waiting;
  options.context = &sender;
  TandryStreamResult result{};
  TandrySendCallback(channel.get(), key.c_str(), 65536, &ForkingSender::read,
                     &sender, &options, &result);
  ASSERT_NE(sender.child, -1) << "the sender never waited for its receiver";
  int childStatus = 0;
  ASSERT_EQ(::waitpid(sender.child, &childStatus, 0), sender.child);

  EXPECT_EQ(sender.countWithChild, 1) << "the child counted as a peer";
  EXPECT_EQ(result.status, TANDRY_STREAM_CONFIRMED);
  EXPECT_EQ(result.bytes, sender.total);
  EXPECT_EQ(sender.mostPeers, 2);
  EXPECT_EQ(receiver.wait(20000), 0);
  const std::string received = readFile(out);
  EXPECT_EQ(static_cast<long long>(received.size()), sender.total);
  EXPECT_EQ(checkPattern(received.data(), 0,
                         static_cast<long long>(received.size()), 31),
            -1);
}

// The plain count, without the whole-stream layer: two processes on a
// channel read 2; a forked child of one of them changes nothing, while it
// lives and after it has ended.
TEST(ForkedChild, NeverChangesThePeerCount) {
  const std::string why = whyNoPosixProcesses();
  if (!why.empty()) GTEST_SKIP() << why;
  PrivateTempDir tmp;
  const std::string key = uniqueKey("forkcount");
  Channel producer;
  ASSERT_EQ(producer->Create(key.c_str(), 4096), 1);
  EXPECT_EQ(TandryPeerCount(producer.get()), 1);
  Process consumer(peerProgram(), {"open", key, "hold"});
  ASSERT_EQ(consumer.readLine(), "open=1");
  ASSERT_EQ(consumer.readLine(), "hold");
  EXPECT_EQ(TandryPeerCount(producer.get()), 2);

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Holds until the parent has counted.
    char byte;
    ::close(ready[1]);
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::_exit(got < 0 ? 2 : 0);
  }
  ASSERT_NE(child, -1);
  ::close(ready[0]);
  EXPECT_EQ(TandryPeerCount(producer.get()), 2) << "the child counted";
  ::close(ready[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(TandryPeerCount(producer.get()), 2);

  consumer.writeLine("");
  EXPECT_EQ(consumer.wait(), 0);
  EXPECT_EQ(TandryPeerCount(producer.get()), 1);
}

}  // namespace
}  // namespace tandry_test
