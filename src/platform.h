// The few operating-system services the library needs beyond Qt: the
// thread's last error code, the path of the library's own file, and opening
// the log for appending. One source file per platform implements them; none
// of them uses Qt, so the Windows side compiles on its own.
#ifndef TANDRY_PLATFORM_H
#define TANDRY_PLATFORM_H

#include <cstdint>
#include <string>

namespace tandry {
namespace platform {

#if defined(_WIN32)
using NativePath = std::wstring;
constexpr wchar_t kPathSeparator = L'\\';
#else
using NativePath = std::string;
constexpr char kPathSeparator = '/';
#endif

// The calling thread's last error code: GetLastError on Windows, errno on
// POSIX. Reads nothing else, so it can come first in an error report.
std::uint32_t lastErrorCode();

// The full path of the file this library was loaded from. Returns false and
// leaves `path` alone when the library's memory cannot be queried.
bool modulePath(NativePath& path);

// Opens `path` for appending, creating it readable and writable by its owner
// only. On POSIX a symbolic link at `path` is not followed, the open never
// waits (a FIFO there), and anything but a regular file with one link owned
// by the current user is refused. Returns a file
// descriptor (a C runtime one on Windows), or -1.
int openLogForAppend(const NativePath& path);

// Closes a descriptor from openLogForAppend.
void closeFile(int fd);

// Why the system would not make or map a channel's segment, in the terms
// Qt reports it; errorCodeFor gives the error code a caller would have seen
// from the system call (errno on POSIX, a GetLastError code on Windows), or
// 0 for a refusal that has no such code.
enum class SegmentRefusal { Other, OutOfMemory, TooLarge, AccessDenied };
std::uint32_t errorCodeFor(SegmentRefusal why);

}  // namespace platform
}  // namespace tandry

#endif  // TANDRY_PLATFORM_H
