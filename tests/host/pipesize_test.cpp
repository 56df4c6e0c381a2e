// The pipes at either end of a whole-stream call: grown so that a pass
// moves a whole piece, within the system's limit, and never shrunk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <tandry_host.h>
#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace tandry_host_test {
namespace {

using tandry_test::Process;

constexpr int kMiB = 1024 * 1024;
constexpr long long kStream = 3LL * kMiB + 77;

int pipeMaxSize() {
  std::ifstream in("/proc/sys/fs/pipe-max-size");
  int most = 0;
  in >> most;
  return most;
}

struct Object {
  ITandryFile* file = ITandryFile::CreateInstance();
  ~Object() { file->Release(); }
};

// A pipe whose read end a thread drains, counting the bytes.
struct DrainedPipe {
  int fds[2] = {-1, -1};
  long long drained = 0;
  std::thread reader;
  DrainedPipe() {
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    reader = std::thread([this] {
      std::vector<char> buffer(256 * 1024);
      ssize_t got;
      while ((got = ::read(fds[0], buffer.data(), buffer.size())) > 0)
        drained += got;
    });
  }
  ~DrainedPipe() {
    if (fds[1] >= 0) ::close(fds[1]);
    if (reader.joinable()) reader.join();
    ::close(fds[0]);
  }
  void finish() {
    ::close(fds[1]);
    fds[1] = -1;
    reader.join();
  }
};

struct PipeSizeCase {
  const char* name;
  // Set before the call: 0 the system's default, else the system's limit,
  // which the call must keep where it is above a pass.
  bool atLimit;
};

class PipeSizeTest : public ::testing::TestWithParam<PipeSizeCase> {
 protected:
  void SetUp() override {
    const std::string why = tandry_test::whyNoPosixProcesses();
    if (!why.empty()) GTEST_SKIP() << why;
    if (pipeMaxSize() <= 0) GTEST_SKIP() << "no pipe-max-size to go by";
    key_ = tandry_test::uniqueKey("pipesize");
  }
  std::string key_;
};

// A receiver's pipe ends at least as large as a pass (or the system's limit)
// and never smaller than it was; every byte still arrives.
TEST_P(PipeSizeTest, AReceiversPipeGrowsToAPassAndNeverShrinks) {
  const PipeSizeCase& c = GetParam();
  DrainedPipe pipe;
  if (c.atLimit) {
    if (pipeMaxSize() <= kMiB) GTEST_SKIP() << "the limit is a pass or less";
    ASSERT_GE(::fcntl(pipe.fds[1], F_SETPIPE_SZ, pipeMaxSize()), 0);
  }
  const int was = ::fcntl(pipe.fds[1], F_GETPIPE_SZ);
  Process sender(tandry_test::peerProgram(),
                 {"send-pattern", key_, std::to_string(4 * kMiB),
                  std::to_string(kStream)});
  Object object;
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.timeoutMs = 20000;
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveFd(object.file, key_.c_str(), pipe.fds[1], &options,
                            &result),
            TANDRY_STREAM_CONFIRMED);
  const int now = ::fcntl(pipe.fds[1], F_GETPIPE_SZ);
  pipe.finish();
  EXPECT_EQ(pipe.drained, kStream);
  EXPECT_GE(now, was);
  EXPECT_GE(now, std::min(kMiB, pipeMaxSize()));
  EXPECT_EQ(sender.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PipeSizeTest,
    ::testing::Values(PipeSizeCase{"default", false},
                      PipeSizeCase{"at_the_limit", true}),
    [](const ::testing::TestParamInfo<PipeSizeCase>& param) {
      return std::string(param.param.name);
    });

// A sender reading a pipe grows it too, so that its producer writes ahead in
// larger pieces; the stream arrives whole.
TEST(PipeSizeSend, ASendersPipeGrowsToAPass) {
  const std::string why = tandry_test::whyNoPosixProcesses();
  if (!why.empty()) GTEST_SKIP() << why;
  if (pipeMaxSize() <= 0) GTEST_SKIP() << "no pipe-max-size to go by";
  const std::string key = tandry_test::uniqueKey("pipesize_send");
  int fds[2];
  // Not inherited by the receiver, which would keep the pipe from its end.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread feeder([&] {
    std::vector<char> bytes(kStream);
    tandry_test::fillPattern(bytes.data(), 0, kStream, 7);
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t put = ::write(fds[1], bytes.data() + at, bytes.size() - at);
      if (put <= 0) break;
      at += size_t(put);
    }
    ::close(fds[1]);
  });
  Process receiver(tandry_test::peerProgram(), {"recv-pattern", key});
  ASSERT_EQ(receiver.readLine(), "started");
  Object object;
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.timeoutMs = 20000;
  TandryStreamResult result;
  EXPECT_EQ(TandrySendFd(object.file, key.c_str(), 4 * kMiB, fds[0], &options,
                         &result),
            TANDRY_STREAM_CONFIRMED);
  EXPECT_GE(::fcntl(fds[0], F_GETPIPE_SZ), std::min(kMiB, pipeMaxSize()));
  feeder.join();
  ::close(fds[0]);
  const std::string line = receiver.waitForLine("status=");
  EXPECT_EQ(line, "status=0 bytes=" + std::to_string(kStream) + " bad=-1");
  EXPECT_EQ(receiver.wait(), 0);
}

}  // namespace
}  // namespace tandry_host_test
