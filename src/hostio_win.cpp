#include <windows.h>

#include "hostio.h"

namespace tandry {
namespace hostio {

DescriptorKind inspect(TandryDescriptor d) {
  DescriptorKind kind;
  if (d == nullptr || d == INVALID_HANDLE_VALUE) return kind;
  const DWORD type = GetFileType(d);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return kind;
  kind.open = true;
  if (type != FILE_TYPE_DISK) return kind;
  kind.direct = true;
  kind.writesNeverWait = true;
  LARGE_INTEGER end;
  LARGE_INTEGER at;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (GetFileSizeEx(d, &end) && SetFilePointerEx(d, zero, &at, FILE_CURRENT)) {
    kind.size = end.QuadPart > at.QuadPart ? end.QuadPart - at.QuadPart : 0;
  }
  return kind;
}

// A pipe's buffer is fixed when it is made.
void growPipe(TandryDescriptor, int) {}

// Windows gives no cheap look at a pipe's or console's readiness that works
// for every kind of handle, so the read or write simply blocks there.
bool waitReady(TandryDescriptor, bool, int) { return true; }

int readSome(TandryDescriptor d, char* at, int count, std::uint32_t* error) {
  DWORD got = 0;
  if (ReadFile(d, at, static_cast<DWORD>(count), &got, nullptr))
    return static_cast<int>(got);
  const DWORD code = GetLastError();
  // The writer of a pipe closed its end: the end of the stream.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  *error = code;
  return -1;
}

int writeSome(TandryDescriptor d, const char* at, int count,
              std::uint32_t* error) {
  DWORD put = 0;
  if (WriteFile(d, at, static_cast<DWORD>(count), &put, nullptr))
    return static_cast<int>(put);
  *error = GetLastError();
  return -1;
}

// The write blocks until the pipe or console takes it all (see waitReady).
int writableNow(TandryDescriptor, int count) { return count; }

bool sync(TandryDescriptor d, std::uint32_t* error) {
  if (GetFileType(d) != FILE_TYPE_DISK) return true;
  if (FlushFileBuffers(d)) return true;
  *error = GetLastError();
  return false;
}

std::uint32_t lastError() { return GetLastError(); }

}  // namespace hostio
}  // namespace tandry
