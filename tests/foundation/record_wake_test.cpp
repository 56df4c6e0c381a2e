// The wake on a record's field across processes: a side that sleeps on a
// field of a shared mapping wakes when its peer sets the field and wakes it,
// long before its own bound; and it never sleeps on a field that has
// changed already.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "recordwake.h"

namespace {

// Far beyond any bound below: a sleeper that only wakes on its own bound
// fails the test instead of passing slowly.
constexpr long long kSleeperBoundUs = 120LL * 1000 * 1000;
constexpr auto kGenerousWait = std::chrono::seconds(30);

// A field that a forked child shares with its parent, as a channel's
// record is shared between its two processes.
class SharedField {
 public:
  SharedField() {
    void* at = ::mmap(nullptr, sizeof(std::int32_t), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    field_ = at == MAP_FAILED ? nullptr : static_cast<std::int32_t*>(at);
    if (field_ != nullptr) *field_ = 0;
  }
  ~SharedField() {
    if (field_ != nullptr) ::munmap(field_, sizeof(std::int32_t));
  }
  std::int32_t* get() const { return field_; }

 private:
  std::int32_t* field_ = nullptr;
};

// Forks a child that sleeps on `field` while it holds 0 and exits with 0
// once it sees 1.
pid_t forkSleeper(std::int32_t* field) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    tandry::sleepUnlessWoken(field, 0, kSleeperBoundUs);
    ::_exit(__atomic_load_n(field, __ATOMIC_SEQ_CST) == 1 ? 0 : 1);
  }
  return pid;
}

// True once `pid` is blocked in the futex call (Linux shows the call a
// sleeping process is in), within a generous bound.
bool asleepInFutex(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    std::string number;
    if (in >> number && number == std::to_string(SYS_futex)) return true;
    std::this_thread::yield();
  }
  return false;
}

// The child's exit status once it has ended within a generous bound, or -1.
int exitWithin(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST(RecordWake, APeerThatSetsTheFieldWakesASleeperInAnotherProcess) {
  SharedField field;
  ASSERT_NE(field.get(), nullptr);
  const pid_t sleeper = forkSleeper(field.get());
  ASSERT_GT(sleeper, 0);
  ASSERT_TRUE(asleepInFutex(sleeper));
  __atomic_store_n(field.get(), 1, __ATOMIC_SEQ_CST);
  tandry::wakeRecordWaiters(field.get());
  EXPECT_EQ(exitWithin(sleeper), 0);
}

TEST(RecordWake, AFieldThatChangedAlreadyIsNotSleptOn) {
  SharedField field;
  ASSERT_NE(field.get(), nullptr);
  *field.get() = 1;
  const pid_t sleeper = forkSleeper(field.get());
  ASSERT_GT(sleeper, 0);
  EXPECT_EQ(exitWithin(sleeper), 0);
}

TEST(RecordWake, WithoutAWakeTheSleepEndsAtItsBound) {
  std::int32_t field = 0;
  tandry::sleepUnlessWoken(&field, 0, 1000);
  SUCCEED();
}

}  // namespace
