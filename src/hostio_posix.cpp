#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "hostio.h"

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace tandry {
namespace hostio {

namespace {

#if defined(__linux__)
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

}  // namespace

DescriptorKind inspect(TandryDescriptor d) {
  DescriptorKind kind;
  struct stat st {};
  if (d < 0 || ::fstat(d, &st) != 0) return kind;
  kind.open = true;
  std::int64_t end = -1;
  if (S_ISREG(st.st_mode)) {
    kind.direct = true;
    // A regular file that says 0 may be one of /proc's, which hold text all
    // the same, and the sizes of /sys's say nothing: both are read to their
    // end, which costs an empty file nothing.
    if (st.st_size > 0 && !sizeSaysNothing(d)) end = st.st_size;
  } else if (S_ISBLK(st.st_mode)) {
    kind.direct = true;
#if defined(__linux__)
    unsigned long long bytes = 0;
    if (::ioctl(d, BLKGETSIZE64, &bytes) == 0)
      end = static_cast<std::int64_t>(bytes);
#endif
  }
  if (end >= 0) {
    const off_t at = ::lseek(d, 0, SEEK_CUR);
    if (at >= 0) kind.size = end > at ? end - at : 0;
  }
  return kind;
}

bool waitReady(TandryDescriptor d, bool reading, int ms) {
  struct pollfd look = {d, static_cast<short>(reading ? POLLIN : POLLOUT), 0};
  const int ready = ::poll(&look, 1, ms);
  // An error or a hang-up is ready too: the read or write then says what.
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

int writeSome(TandryDescriptor d, const char* at, int count,
              std::uint32_t* error) {
  for (;;) {
    const ssize_t put = ::write(d, at, static_cast<size_t>(count));
    if (put >= 0) return static_cast<int>(put);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    *error = static_cast<std::uint32_t>(errno);
    return -1;
  }
}

int readyWriteBytes() { return PIPE_BUF; }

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
