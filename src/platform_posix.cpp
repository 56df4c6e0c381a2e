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

bool modulePath(NativePath& path) {
  Dl_info info{};
  if (dladdr(&kAnchor, &info) == 0) return false;
  path = info.dli_fname != nullptr ? info.dli_fname : "";
  return true;
}

int openLogForAppend(const NativePath& path) {
  // The temporary directory is shared by all users: never write through a
  // link that somebody planted there, and keep what we create to ourselves.
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void closeFile(int fd) { ::close(fd); }

}  // namespace platform
}  // namespace tandry
