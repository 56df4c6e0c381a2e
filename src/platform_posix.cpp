#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ownfile_posix.h"
#include "platform.h"
#include "systemcalls.h"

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
  // The temporary directory is shared by all users (ownfile_posix.h).
  return openOwnFile(path.c_str(), O_WRONLY | O_APPEND | O_CREAT).fd;
}

void closeFile(int fd) { systemCalls().close(fd); }

}  // namespace platform
}  // namespace tandry
