#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform.h"

namespace tandry {
namespace platform {

namespace {
// Any object inside the library serves to find the file it was loaded from.
const char kAnchor = 0;
}  // namespace

std::uint32_t lastErrorCode() { return static_cast<std::uint32_t>(errno); }

std::uint32_t errorCodeFor(SegmentRefusal why) {
  switch (why) {
    case SegmentRefusal::OutOfMemory:
      return ENOMEM;
    case SegmentRefusal::TooLarge:
      return EINVAL;
    case SegmentRefusal::AccessDenied:
      return EACCES;
    case SegmentRefusal::Other:
      break;
  }
  return 0;
}

bool modulePath(NativePath& path) {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0) return false;
  path = info.dli_fname != nullptr ? info.dli_fname : "";
  return true;
}

int openLogForAppend(const NativePath& path) {
  // The temporary directory is shared by all users: never write through a
  // link that somebody planted there, never wait in open for the reader of
  // a FIFO planted there, and keep what we create to ourselves. A file with
  // a second name may be somebody's file linked in.
  const int fd = ::open(
      path.c_str(),
      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
      S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void closeFile(int fd) { ::close(fd); }

}  // namespace platform
}  // namespace tandry
