#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform.h"

namespace tandry {
namespace platform {

namespace {
// Any object inside the library serves to find the module it belongs to.
const char kAnchor = 0;
}  // namespace

std::uint32_t lastErrorCode() {
  return static_cast<std::uint32_t>(::GetLastError());
}

bool modulePath(NativePath& path) {
  MEMORY_BASIC_INFORMATION info;
  ZeroMemory(&info, sizeof(info));
  if (::VirtualQuery(&kAnchor, &info, sizeof(info)) == 0) return false;
  const HMODULE module = static_cast<HMODULE>(info.AllocationBase);
  wchar_t buffer[MAX_PATH + 1] = {};
  // GetModuleFileNameW truncates a long path without a terminator on older
  // systems; the extra zeroed character keeps the text inside the buffer.
  const DWORD length = ::GetModuleFileNameW(module, buffer, MAX_PATH);
  path.assign(buffer, length <= MAX_PATH ? length : MAX_PATH);
  return true;
}

int openLogForAppend(const NativePath& path) {
  return ::_wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
}

void closeFile(int fd) { ::_close(fd); }

std::uint32_t errorCodeFor(SegmentRefusal why) {
  switch (why) {
    case SegmentRefusal::OutOfMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SegmentRefusal::TooLarge:
      return ERROR_INVALID_PARAMETER;
    case SegmentRefusal::AccessDenied:
      return ERROR_ACCESS_DENIED;
    case SegmentRefusal::Other:
      break;
  }
  return 0;
}

}  // namespace platform
}  // namespace tandry
