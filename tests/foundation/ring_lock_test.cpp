// The ring lock is a System V semaphore behind Qt's QSharedMemory::lock, and
// Qt makes, resets and removes that semaphore as a side effect of create,
// attach and of a handle's end. These tests make sure that no Create, Open
// or Release by some other process breaks the lock of a running channel.
#include <gtest/gtest.h>

#include <QtCore/QSharedMemory>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "foundationtest.h"
#include "librarykey.h"
#include "sysvipc.h"

namespace tandry_test {
namespace {

class RingLock : public FoundationTest {
 protected:
  void SetUp() override {
    if (!tandry_test::systemVAvailable())
      GTEST_SKIP() << "the ring lock is a System V semaphore only on POSIX";
  }

  // Takes the channel's lock from this process, as the library's own
  // handle of the ring segment would.
  bool lockFromHere(QSharedMemory& handle) {
    setLibraryKey(handle, QString::fromStdString(key));
    return handle.attach(QSharedMemory::ReadWrite) && handle.lock();
  }
};

TEST_F(RingLock, FailedCreateLeavesALiveChannelsLockAlone) {
  auto owner = peer({"create", key, "4096", "hold"});
  ASSERT_EQ(owner->readLine(), "create=1");
  ASSERT_EQ(owner->readLine(), "hold");
  const int id = tandry_test::semaphoreId(key);
  const long long setTime = tandry_test::semaphoreSetTime(key);
  ASSERT_NE(id, -1);
  ASSERT_NE(setTime, -1);
  // The set time counts whole seconds: let one pass, so that a reset would
  // show.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  // QSharedMemory::create would set the semaphore to 1 whatever it held,
  // and so let a second holder in while the owner holds the lock.
  auto second = peer({"create", key, "4096"});
  EXPECT_EQ(second->readLine(), "create=0");
  finish(second);
  EXPECT_EQ(tandry_test::semaphoreId(key), id);
  EXPECT_EQ(tandry_test::semaphoreSetTime(key), setTime)
      << "the lock was reset";
  EXPECT_EQ(tandry_test::semaphoreValue(key), 1);
  EXPECT_EQ(reports(), Names{"TandryFileImp::Create"});
}

// An object that already holds a channel's segments, through a Create or an
// Open, must not reach Qt's create when it is asked to Create again: that
// sets the lock to 1 whatever it holds, and makes this object its owner.
TEST_F(RingLock, CreateOnAnObjectThatHoldsTheChannelLeavesTheLockAlone) {
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "after Open" : "after Create");
    const std::string k = key + (opened ? "_o" : "_c");
    std::unique_ptr<Process> owner;
    Channel object;
    if (opened) {
      owner.reset(new Process(tandry_test::peerProgram(),
                              {"create", k, "4096", "hold"}));
      ASSERT_EQ(owner->readLine(), "create=1");
      ASSERT_EQ(object->Open(k.c_str()), 1);
    } else {
      ASSERT_EQ(object->Create(k.c_str(), 4096), 1);
    }
    const int id = tandry_test::semaphoreId(k);
    const long long setTime = tandry_test::semaphoreSetTime(k);
    ASSERT_NE(id, -1);
    // The set time counts whole seconds: let one pass, so that a reset
    // would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const Names before = reports();

    EXPECT_EQ(object->Create(k.c_str(), 4096), 0);
    EXPECT_EQ(tandry_test::semaphoreId(k), id);
    EXPECT_EQ(tandry_test::semaphoreSetTime(k), setTime)
        << "the lock was reset";
    EXPECT_EQ(tandry_test::semaphoreValue(k), 1);
    Names expected = before;
    expected.push_back("TandryFileImp::Create");
    EXPECT_EQ(reports(), expected);
    if (owner) {
      owner->writeLine("");
      EXPECT_EQ(owner->wait(), 0);
    }
  }
}

TEST_F(RingLock, OpenBeforeCreateCannotRemoveTheProducersLock) {
  // A consumer that polls too early, and whose object lives on.
  Channel early;
  ASSERT_EQ(early->Open(key.c_str()), 0);
  EXPECT_EQ(tandry_test::semaphoreId(key), -1);

  auto owner = peer({"create", key, "4096", "hold"});
  ASSERT_EQ(owner->readLine(), "create=1");
  ASSERT_EQ(owner->readLine(), "hold");
  QSharedMemory handle;
  ASSERT_TRUE(lockFromHere(handle));
  const int id = tandry_test::semaphoreId(key);

  // Had the early Open made the semaphore, its object would own it and
  // remove it now, while it is held.
  EXPECT_EQ(early.release(), 0);
  EXPECT_EQ(tandry_test::semaphoreId(key), id);
  EXPECT_EQ(tandry_test::semaphoreValue(key), 0);
  EXPECT_TRUE(handle.unlock());
  EXPECT_EQ(tandry_test::semaphoreValue(key), 1);
}

// Samples the value of a key's semaphore on a thread of its own until
// stopped. A value above 1 at any moment means that two processes could
// hold the lock at once.
class SemaphoreSampler {
 public:
  explicit SemaphoreSampler(const std::string& key)
      : thread_([this, key] {
          while (running_.load()) {
            const int value = tandry_test::semaphoreValue(key);
            if (value >= 0) ++samples_;
            int seen = highest_.load();
            while (value > seen &&
                   !highest_.compare_exchange_weak(seen, value)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  ~SemaphoreSampler() { stop(); }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  int samples() const { return samples_.load(); }
  int highest() const { return highest_.load(); }

 private:
  std::atomic<bool> running_{true};
  std::atomic<int> samples_{0};
  std::atomic<int> highest_{-1};
  std::thread thread_;  // last: starts once the counters above exist
};

// Peer arguments that repeat `ops` `times` times.
std::vector<std::string> repeated(const std::vector<std::string>& ops,
                                  int times) {
  std::vector<std::string> args;
  for (int i = 0; i < times; ++i)
    args.insert(args.end(), ops.begin(), ops.end());
  return args;
}

int countLines(const std::string& text, const std::string& line) {
  int count = 0;
  std::size_t at = 0;
  const std::string wanted = line + "\n";
  while ((at = text.find(wanted, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') ++count;
    at += wanted.size();
  }
  return count;
}

TEST_F(RingLock, StreamArrivesWholeWhileOtherProcessesUseTheKey) {
  SemaphoreSampler sampler(key);

  // Consumers that poll before the channel exists, as the producer starts.
  const int openRounds = 150;
  auto earlyA =
      peer(repeated({"open", key, "release", "sleep", "2"}, openRounds));
  auto earlyB =
      peer(repeated({"open", key, "release", "sleep", "3"}, openRounds));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));

  // The stream: a small ring, pieces that do not divide it, and a reader
  // that takes one byte at a time. A third process's Open and Release sets
  // the end mark, which turns any longer read into a short one; one byte at
  // a time is always whole.
  const int totalBytes = 256 * 1024;
  const std::string total = std::to_string(totalBytes);
  const std::string start = "11";
  auto producer =
      peer({"create", key, "4096", "write", total, "1000", "1", start, "hold"});
  ASSERT_EQ(producer->readLine(), "create=1");
  auto consumer =
      peer({"open-wait", key, "5000", "read", total, "1", "1", start});

  // Producers and consumers that come and go while the stream runs.
  const int churnRounds = 60;
  const std::vector<std::string> churnOps = {
      "create", key, "4096", "release", "open", key, "release", "sleep", "5"};
  auto churnA = peer(repeated(churnOps, churnRounds));
  auto churnB = peer(repeated(churnOps, churnRounds));

  EXPECT_EQ(consumer->readLine(60000), "open=1");
  EXPECT_EQ(consumer->readLine(120000), "read=" + total + " bad=-1 last=1");
  EXPECT_EQ(producer->readLine(10000),
            "write=" + total + " last=" + std::to_string(totalBytes % 1000));
  EXPECT_EQ(producer->readLine(10000), "hold");
  EXPECT_EQ(consumer->wait(), 0);

  for (auto* churn : {churnA, churnB}) {
    EXPECT_EQ(churn->wait(120000), 0);
    const std::string out = churn->allOutput();
    // The key is live throughout: no Create may succeed, every Open does.
    EXPECT_EQ(countLines(out, "create=0"), churnRounds);
    EXPECT_EQ(countLines(out, "open=1"), churnRounds);
  }
  for (auto* early : {earlyA, earlyB}) EXPECT_EQ(early->wait(), 0);

  sampler.stop();
  EXPECT_GT(sampler.samples(), 100);
  EXPECT_EQ(sampler.highest(), 1) << "the ring lock let two holders in";
  EXPECT_EQ(tandry_test::semaphoreValue(key), 1);

  finish(producer);
}

}  // namespace
}  // namespace tandry_test
