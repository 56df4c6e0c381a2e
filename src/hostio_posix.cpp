#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "hostio.h"

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#endif

namespace tandry {
namespace hostio {

namespace {

#if defined(__linux__)
// File systems whose files report a size unrelated to what a read returns:
// 0 for every file of /proc, a page for every attribute of /sys.
bool sizeSaysNothing(int d) {
  constexpr long kProcMagic = 0x9fa0;
  constexpr long kSysfsMagic = 0x62656572;
  constexpr long kDebugfsMagic = 0x64626720;
  constexpr long kTracefsMagic = 0x74726163;
  struct statfs fs {};
  if (::fstatfs(d, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return type == kProcMagic || type == kSysfsMagic || type == kDebugfsMagic ||
         type == kTracefsMagic;
}
#else
bool sizeSaysNothing(int) { return false; }
#endif

// The kernel's memory devices (the null, zero and full devices among them)
// take or refuse a write at once, whatever its size.
bool isMemoryDevice(const struct stat& st) {
#if defined(__linux__)
  constexpr unsigned kMemoryDevicesMajor = 1;
  return S_ISCHR(st.st_mode) && major(st.st_rdev) == kMemoryDevicesMajor;
#else
  static const dev_t nullDevice = [] {
    struct stat null {};
    return ::stat("/dev/null", &null) == 0 ? null.st_rdev : dev_t(-1);
  }();
  return S_ISCHR(st.st_mode) && st.st_rdev == nullDevice;
#endif
}

}  // namespace

DescriptorKind inspect(TandryDescriptor d) {
  DescriptorKind kind;
  struct stat st {};
  if (d < 0 || ::fstat(d, &st) != 0) return kind;
  kind.open = true;
  std::int64_t end = -1;
  if (S_ISREG(st.st_mode)) {
    kind.direct = true;
    // The files of /proc say 0 and hold text all the same, and the sizes
    // of /sys's say nothing: both are read to their end. Any other file's
    // size is its size, 0 included.
    if (!sizeSaysNothing(d)) end = st.st_size;
  } else if (S_ISBLK(st.st_mode)) {
    kind.direct = true;
#if defined(__linux__)
    unsigned long long bytes = 0;
    if (::ioctl(d, BLKGETSIZE64, &bytes) == 0)
      end = static_cast<std::int64_t>(bytes);
#endif
    if (end < 0) {
      // Where the capacity cannot be asked, a seek to the end tells it.
      const off_t here = ::lseek(d, 0, SEEK_CUR);
      const off_t last = ::lseek(d, 0, SEEK_END);
      if (here >= 0 && ::lseek(d, here, SEEK_SET) == here && last >= 0)
        end = static_cast<std::int64_t>(last);
    }
  }
  kind.writesNeverWait = kind.direct || isMemoryDevice(st);
  if (end >= 0) {
    const off_t at = ::lseek(d, 0, SEEK_CUR);
    if (at >= 0) kind.size = end > at ? end - at : 0;
  }
  return kind;
}

bool waitReady(TandryDescriptor d, bool reading, int ms) {
  struct pollfd look = {d, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
  const int ready = ::poll(&look, 1, ms);
  // A signal that cut the wait short tells nothing of the descriptor: not
  // ready, so that the caller looks at its stop before it waits again. A
  // write after it could wait for ever on a pipe that is full. An error or
  // a hang-up is ready: the read or write then says what.
  if (ready < 0 && errno == EINTR) return false;
  return ready != 0;
}

int readSome(TandryDescriptor d, char* at, int count, std::uint32_t* error) {
  for (;;) {
    const ssize_t got = ::read(d, at, static_cast<size_t>(count));
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -2;
    *error = static_cast<std::uint32_t>(errno);
    return -1;
  }
}

namespace {

// SIGPIPE blocked on the calling thread for one write, so that a pipe or a
// socket whose reader has gone fails the write with EPIPE instead of
// killing the host. A SIGPIPE that the write raised is taken off the thread
// before the mask goes back; one that was pending before is left alone.
class NoPipeSignal {
 public:
  NoPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    wasPending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &before_) == 0;
  }
  ~NoPipeSignal() {
    if (!blocked_) return;
    if (raised_ && !wasPending_) {
#if defined(__linux__)
      const struct timespec now = {0, 0};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
#else
      sigset_t pending;
      sigemptyset(&pending);
      int taken = 0;
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE))
        sigwait(&pipe_, &taken);
#endif
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  NoPipeSignal(const NoPipeSignal&) = delete;
  NoPipeSignal& operator=(const NoPipeSignal&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool wasPending_ = false;
  bool blocked_ = false;
  bool raised_ = false;
};

}  // namespace

int writeSome(TandryDescriptor d, const char* at, int count,
              std::uint32_t* error) {
  NoPipeSignal noSignal;
  for (;;) {
    const ssize_t put = ::write(d, at, static_cast<size_t>(count));
    if (put >= 0) return static_cast<int>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    const int why = errno;
    if (why == EPIPE) noSignal.raised();
    *error = static_cast<std::uint32_t>(why);
    return -1;
  }
}

namespace {

// The most of `count` bytes that a blocking write takes at once, as far as
// the pipe's own figures tell: its size and its unread bytes, each asked
// under the pipe's lock, which its reader holds while it copies out.
int roomSurelyThere(TandryDescriptor d, int count) {
  int room = PIPE_BUF;
#if defined(__linux__)
  // A pipe holds its bytes in page-sized slots, and a write waits until it
  // has slots for all of it. Writes here are of whole pages but for the
  // last bytes of a pass, so the unread bytes fill whole slots but for the
  // one the reader is part way through and the one a short write left:
  // two pages less than the free bytes is room that is surely there.
  constexpr int kPage = 4096;
  const int size = ::fcntl(d, F_GETPIPE_SZ);
  int unread = 0;
  if (size > 0 && ::ioctl(d, FIONREAD, &unread) == 0 && unread >= 0) {
    const int free = (size - unread) / kPage * kPage - 2 * kPage;
    room = std::max(room, free);
  }
  if (count > room) return room;
  // Whole pages, so that the next write finds every slot full.
  return count > kPage ? count / kPage * kPage : count;
#else
  (void)d;
  return std::min(count, room);
#endif
}

}  // namespace

int writeWithoutWaiting(TandryDescriptor d, const char* at, int count,
                        std::uint32_t* error) {
#if defined(RWF_NOWAIT)
  // One call that takes what fits and returns, as a write to a descriptor
  // that does not block would, without changing the open file's flags,
  // which the programs around the pipe share. It spares the two looks at
  // the pipe's figures before each write, and with them two waits for the
  // lock that the reader holds while it copies.
  {
    NoPipeSignal noSignal;
    struct iovec piece = {const_cast<char*>(at), static_cast<size_t>(count)};
    for (;;) {
      const ssize_t put = ::pwritev2(d, &piece, 1, -1, RWF_NOWAIT);
      if (put >= 0) return static_cast<int>(put);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      // A kernel or a kind of file (a terminal) that cannot write without
      // waiting: the figures below instead.
      if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) break;
      const int why = errno;
      if (why == EPIPE) noSignal.raised();
      *error = static_cast<std::uint32_t>(why);
      return -1;
    }
  }
#endif
  return writeSome(d, at, roomSurelyThere(d, count), error);
}

void growPipe(TandryDescriptor d, int bytes) {
#if defined(__linux__)
  struct stat st {};
  if (::fstat(d, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // The most an unprivileged process may ask for; asked once, since only
  // the administrator changes it.
  static const int largest = [] {
    int most = 0;
    const int f = ::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
    if (f >= 0) {
      char text[32] = {};
      const ssize_t got = ::read(f, text, sizeof(text) - 1);
      if (got > 0) most = std::atoi(text);
      ::close(f);
    }
    return most;
  }();
  const int want = std::min(bytes, largest);
  const int now = ::fcntl(d, F_GETPIPE_SZ);
  if (now > 0 && want > now) (void)::fcntl(d, F_SETPIPE_SZ, want);
#else
  (void)d;
  (void)bytes;
#endif
}

bool sync(TandryDescriptor d, std::uint32_t* error) {
  struct stat st {};
  if (::fstat(d, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
    return true;
  if (::fsync(d) == 0) return true;
  *error = static_cast<std::uint32_t>(errno);
  return false;
}

std::uint32_t lastError() { return static_cast<std::uint32_t>(errno); }

}  // namespace hostio
}  // namespace tandry
