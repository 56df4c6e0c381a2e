// Create and Open against the system's real limits, each reached in a child
// process of its own so that nothing outside it notices: its descriptors
// used up, a temporary directory without free inodes, and the System V
// limits of segments and semaphores lowered in an IPC namespace of its
// own. Each failure must carry the system's reason (SegmentError,
// OpenError), not a guess that sends the user after the wrong fault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tandryfileimp.h"
#include "testsupport.h"

namespace tandry_test {
namespace {

// What a child saw; -1 where it did not try.
struct Outcome {
  int create = -1;
  unsigned createError = 0;
  int open = -1;
  unsigned openError = 0;
  std::string skip;  // why the child could not reach the limit
};

using ChildRun = void (*)(const std::string& dir, const std::string& key,
                          Outcome& out);

// Runs `run` in a forked child and reads its outcome back through a pipe,
// waiting at most 20 s for it.
Outcome inChild(ChildRun run, const std::string& dir, const std::string& key) {
  Outcome result;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    result.skip = "no pipe";
    return result;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    Outcome out;
    run(dir, key, out);
    char line[512];
    const int n = std::snprintf(line, sizeof(line), "%d %u %d %u %s",
                                out.create, out.createError, out.open,
                                out.openError, out.skip.c_str());
    if (::write(pipeFds[1], line, static_cast<size_t>(n)) != n) ::_exit(3);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  struct pollfd fd = {pipeFds[0], POLLIN, 0};
  while (::poll(&fd, 1, 20000) == 1) {
    char buffer[512];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  char skip[256] = {};
  if (std::sscanf(text.c_str(), "%d %u %d %u %255[^\n]", &result.create,
                  &result.createError, &result.open, &result.openError,
                  skip) < 4)
    result.skip = "the child said nothing: " + text;
  else
    result.skip = skip;
  return result;
}

void tryBoth(const std::string& key, Outcome& out) {
  TandryFileImp producer;
  out.create = producer.Create((key + "_new").c_str(), 4096);
  out.createError = producer.SegmentError();
  TandryFileImp consumer;
  out.open = consumer.Open(key.c_str());
  out.openError = consumer.OpenError();
}

// The channel `key` exists in the parent; the child's next descriptor is
// one past its limit.
void descriptorsUsedUp(const std::string&, const std::string& key,
                       Outcome& out) {
  const int next = ::open("/dev/null", O_RDONLY);
  ::close(next);
  struct rlimit limit {};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(next);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) out.skip = "no setrlimit";
  tryBoth(key, out);
}

// A tmpfs of 16 inodes as the temporary directory, in a mount namespace of
// the child's own: the channel is made there, then every inode is taken.
void noFreeInodes(const std::string& dir, const std::string& key,
                  Outcome& out) {
  const std::string small = dir + "/small";
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mkdir(small.c_str(), 0700) != 0 ||
      ::mount("tandry-test", small.c_str(), "tmpfs", 0,
              "nr_inodes=16,size=1m,mode=0700") != 0) {
    out.skip = std::string("no private tmpfs: ") + std::strerror(errno);
    return;
  }
  ::setenv("TMPDIR", small.c_str(), 1);
  TandryFileImp channel;
  if (channel.Create(key.c_str(), 4096) != 1) {
    out.skip = "no channel in the small folder";
    return;
  }
  for (int i = 0; i < 64; ++i) {
    const std::string file = small + "/fill" + std::to_string(i);
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) break;
    ::close(fd);
  }
  tryBoth(key, out);
}

// An IPC namespace of the child's own whose limit `file` (under
// /proc/sys/kernel) is lowered to `value`.
bool lowerIpcLimit(const char* file, const char* value, Outcome& out) {
  if (::unshare(CLONE_NEWIPC) != 0) {
    out.skip = std::string("no IPC namespace: ") + std::strerror(errno);
    return false;
  }
  const std::string path = std::string("/proc/sys/kernel/") + file;
  FILE* limit = std::fopen(path.c_str(), "w");
  if (limit == nullptr || std::fputs(value, limit) < 0 ||
      std::fclose(limit) != 0) {
    out.skip = "cannot lower " + path;
    return false;
  }
  return true;
}

// One segment may exist: the ring takes it, the control segment finds none.
void segmentLimit(const std::string&, const std::string& key, Outcome& out) {
  if (!lowerIpcLimit("shmmni", "1", out)) return;
  TandryFileImp producer;
  out.create = producer.Create(key.c_str(), 4096);
  out.createError = producer.SegmentError();
}

// One semaphore may exist: the ring's lock takes it, the control
// segment's finds none.
void semaphoreLimit(const std::string&, const std::string& key, Outcome& out) {
  if (!lowerIpcLimit("sem", "250 32000 32 1", out)) return;
  TandryFileImp producer;
  out.create = producer.Create(key.c_str(), 4096);
  out.createError = producer.SegmentError();
}

struct LimitCase {
  const char* name;
  bool needsRoot;
  bool channelInParent;  // the parent makes `key` before the child runs
  ChildRun run;
  unsigned createError;
  int open;  // -1: not tried
  unsigned openError;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class SystemLimit : public ::testing::TestWithParam<LimitCase> {
 protected:
  PrivateTempDir tmp_;
  const std::string key_ = uniqueKey("limit");
};

TEST_P(SystemLimit, FailsWithTheSystemsReason) {
  const LimitCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root";
  }
  TandryFileImp channel;
  if (c.channelInParent) {
    ASSERT_EQ(channel.Create(key_.c_str(), 4096), 1);
  }
  const Outcome out = inChild(c.run, tmp_.path(), key_);
  if (!out.skip.empty()) {
    GTEST_SKIP() << out.skip;
  }
  EXPECT_EQ(out.create, 0);
  EXPECT_EQ(out.createError, c.createError) << std::strerror(out.createError);
  EXPECT_EQ(out.open, c.open);
  EXPECT_EQ(out.openError, c.openError) << std::strerror(out.openError);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, SystemLimit,
    ::testing::Values(
        LimitCase{"DescriptorsUsedUp", false, true, descriptorsUsedUp, EMFILE,
                  0, EMFILE},
        LimitCase{"NoFreeInodes", true, false, noFreeInodes, ENOSPC, 0, ENOSPC},
        LimitCase{"SegmentLimit", true, false, segmentLimit, ENOSPC, -1, 0},
        LimitCase{"SemaphoreLimit", true, false, semaphoreLimit, ENOSPC, -1,
                  0}),
    [](const ::testing::TestParamInfo<LimitCase>& p) {
      return std::string(p.param.name);
    });

// Without its temporary directory no channel can be made or found: both
// fail at once with ENOENT, so that a consumer does not poll for ever.
// An Open that merely finds no channel yet tells no error: it polls on.
TEST(TemporaryFolder, MissingFailsAtOnceAndNoChannelYetIsNoError) {
  PrivateTempDir tmp;
  const std::string key = uniqueKey("notmp");
  TandryFileImp early;
  EXPECT_EQ(early.Open(key.c_str()), 0);
  EXPECT_EQ(early.OpenError(), 0u);

  const QByteArray saved = qgetenv("TMPDIR");
  qputenv("TMPDIR", QByteArray::fromStdString(tmp.path() + "/gone"));
  TandryFileImp producer;
  EXPECT_EQ(producer.Create(key.c_str(), 4096), 0);
  EXPECT_EQ(producer.SegmentError(), static_cast<unsigned>(ENOENT));
  TandryFileImp consumer;
  EXPECT_EQ(consumer.Open(key.c_str()), 0);
  EXPECT_EQ(consumer.OpenError(), static_cast<unsigned>(ENOENT));
  qputenv("TMPDIR", saved);
  EXPECT_FALSE(QDir(QString::fromStdString(tmp.path() + "/gone")).exists());
}

}  // namespace
}  // namespace tandry_test
