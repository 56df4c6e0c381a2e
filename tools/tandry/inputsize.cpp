#include "inputsize.h"

#if !defined(_WIN32)
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

namespace tool {

namespace {

#if defined(__linux__)
// File systems whose files report a size unrelated to what a read returns:
// 0 for every file of /proc, a page for every attribute of /sys.
bool sizeSaysNothing(int fd) {
  constexpr long kProcMagic = 0x9fa0;
  constexpr long kSysfsMagic = 0x62656572;
  constexpr long kDebugfsMagic = 0x64626720;
  constexpr long kTracefsMagic = 0x74726163;
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  const long type = static_cast<long>(fs.f_type);
  return type == kProcMagic || type == kSysfsMagic || type == kDebugfsMagic ||
         type == kTracefsMagic;
}

std::int64_t blockDeviceSize(int fd) {
  std::uint64_t bytes = 0;
  if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) return std::int64_t(bytes);
  return -1;
}
#elif !defined(_WIN32)
bool sizeSaysNothing(int) { return false; }
std::int64_t blockDeviceSize(int) { return -1; }
#endif

}  // namespace

#if !defined(_WIN32)
std::int64_t knownInputSize(QFile& file) {
  const int fd = file.handle();
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return -1;
  std::int64_t end = -1;
  if (S_ISREG(st.st_mode)) {
    // A regular file that says 0 may be one of /proc's, which hold text all
    // the same; reading it to its end costs an empty file nothing.
    if (st.st_size == 0 || sizeSaysNothing(fd)) return -1;
    end = std::int64_t(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    end = blockDeviceSize(fd);
    if (end < 0) {
      // Where the size cannot be asked, a seek to the end tells it.
      const off_t here = lseek(fd, 0, SEEK_CUR);
      const off_t last = lseek(fd, 0, SEEK_END);
      if (here < 0 || last < 0 || lseek(fd, here, SEEK_SET) != here) return -1;
      end = std::int64_t(last);
    }
  } else {
    return -1;
  }
  // Standard input may have been read from before (a shell's group of
  // commands sharing one redirected file): what is left is what goes out.
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0 || std::int64_t(position) > end) return -1;
  return end - std::int64_t(position);
}
#else
std::int64_t knownInputSize(QFile& file) {
  if (file.isSequential()) return -1;
  const std::int64_t size = file.size() - file.pos();
  return size > 0 ? size : -1;
}
#endif

bool moreInputWaiting(QFile& file) {
#if defined(_WIN32)
  (void)file;
  return false;
#else
  pollfd look{file.handle(), POLLIN, 0};
  if (look.fd < 0 || ::poll(&look, 1, 0) != 1 || (look.revents & POLLIN) == 0)
    return false;
  char byte;
  return ::read(look.fd, &byte, 1) == 1;
#endif
}

}  // namespace tool
