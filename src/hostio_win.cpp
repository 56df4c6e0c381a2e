// Windows has no poll() for the handles a host passes: a read of a pipe or
// of the console, and a write to a full pipe, block until the far end acts.
// The looks below stand in for it, so that a stream loop whose source or
// sink is quiet still sees a stop or a dead peer: a pipe's unread bytes, the
// console's pending input, and writes to a pipe made in the handle's
// non-blocking mode, which take what fits and never wait.
#include <windows.h>

#include <algorithm>

#include "hostio.h"

namespace tandry {
namespace hostio {

namespace {

// The step between two looks at a handle that cannot be waited on.
constexpr DWORD kLookStepMs = 1;
// Wine's non-blocking pipe writes take all or nothing; halving a refused
// write down to this size finds what fits.
constexpr int kSmallestTry = 512;
// What Wine takes at most besides the pipe's buffer is the read that the
// reader has waiting, whose size nothing tells: the first try asks this
// much, a common size of such reads, or the buffer's if that is more.
constexpr DWORD kPendingReadGuess = 64 * 1024;
// How long a write waits for a full pipe's reader, as poll() would, and
// how many of its first looks only yield to other threads.
constexpr DWORD kPipeRoomWaitMs = 5;
constexpr int kQuickRounds = 16;

DWORD type(TandryDescriptor d) { return ::GetFileType(d); }

// Whether a read of the pipe `d` would return now: bytes are waiting, or
// the writer went (the read then says the end), or the handle is no pipe
// that can be looked at (a socket: the read simply blocks, as before).
bool pipeReadable(TandryDescriptor d) {
  DWORD unread = 0;
  if (!::PeekNamedPipe(d, nullptr, 0, nullptr, &unread, nullptr)) return true;
  return unread > 0;
}

// Whether a console read would return now. A console in line mode gives
// nothing before the user ends a line; in either mode the input holds
// records (focus, mouse, key releases) that a read passes over.
bool consoleReadable(TandryDescriptor d) {
  DWORD mode = 0;
  const bool lines = ::GetConsoleMode(d, &mode) && (mode & ENABLE_LINE_INPUT);
  INPUT_RECORD records[64];
  DWORD count = 0;
  if (!::PeekConsoleInputW(d, records, 64, &count)) return true;
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (!key.bKeyDown) continue;
    if (!lines && key.uChar.UnicodeChar != 0) return true;
    if (lines && key.uChar.UnicodeChar == L'\r') return true;
  }
  // More records than were looked at: one of them may end a line.
  return count == 64;
}

bool isConsoleInput(TandryDescriptor d) {
  DWORD events = 0;
  return ::GetNumberOfConsoleInputEvents(d, &events) != FALSE;
}

// Looks at `ready` every step for at most `ms`; true as soon as it says so.
template <typename Look>
bool lookFor(Look ready, int ms) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (ready()) return true;
    if (::GetTickCount() - start >= static_cast<DWORD>(ms)) return false;
    ::Sleep(kLookStepMs);
  }
}

// Switches the pipe `d` to non-blocking writes until destroyed, unless it is
// non-blocking already. The mode belongs to the handle's file, which the
// host may share, so it is given back after every write.
class NonBlockingWrites {
 public:
  explicit NonBlockingWrites(TandryDescriptor d) : d_(d) {
    DWORD state = 0;
    if (!::GetNamedPipeHandleState(d_, &state, nullptr, nullptr, nullptr,
                                   nullptr, 0))
      return;
    if (state & PIPE_NOWAIT) {
      on_ = true;
      return;
    }
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    // A pipe in message read mode keeps it.
    if (state & PIPE_READMODE_MESSAGE)
      mode = PIPE_READMODE_MESSAGE | PIPE_NOWAIT;
    on_ = switched_ = ::SetNamedPipeHandleState(d_, &mode, nullptr, nullptr);
    waitMode_ = mode & ~DWORD(PIPE_NOWAIT);
  }
  ~NonBlockingWrites() {
    if (switched_) ::SetNamedPipeHandleState(d_, &waitMode_, nullptr, nullptr);
  }
  NonBlockingWrites(const NonBlockingWrites&) = delete;
  NonBlockingWrites& operator=(const NonBlockingWrites&) = delete;

  bool on() const { return on_; }

 private:
  TandryDescriptor d_;
  bool on_ = false;
  bool switched_ = false;
  DWORD waitMode_ = PIPE_WAIT;
};

int writeOnce(TandryDescriptor d, const char* at, int count,
              std::uint32_t* error) {
  DWORD put = 0;
  if (::WriteFile(d, at, static_cast<DWORD>(count), &put, nullptr))
    return static_cast<int>(put);
  *error = ::GetLastError();
  return -1;
}

// Writes what fits of `count` bytes into the pipe `d`, in its non-blocking
// mode: Windows takes what fits, Wine nothing unless all of it fits into
// the buffer and the reader's waiting read.
int writeWhatFits(TandryDescriptor d, const char* at, int count,
                  std::uint32_t* error) {
  DWORD outBuffer = 0;
  DWORD inBuffer = 0;
  int first = count;
  if (::GetNamedPipeInfo(d, nullptr, &outBuffer, &inBuffer, nullptr)) {
    const DWORD buffer = std::max(outBuffer, inBuffer);
    const DWORD most = std::max<DWORD>(buffer, kPendingReadGuess);
    if (buffer > 0 && most < static_cast<DWORD>(count))
      first = static_cast<int>(most);
  }
  for (int ask = first;; ask = std::max(ask / 2, 1)) {
    const int put = writeOnce(d, at, ask, error);
    if (put != 0 || ask <= kSmallestTry) return put;
  }
}

}  // namespace

DescriptorKind inspect(TandryDescriptor d) {
  DescriptorKind kind;
  if (d == nullptr || d == INVALID_HANDLE_VALUE) return kind;
  const DWORD kindOfFile = type(d);
  if (kindOfFile == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR)
    return kind;
  kind.open = true;
  if (kindOfFile != FILE_TYPE_DISK) return kind;
  kind.direct = true;
  kind.writesNeverWait = true;
  LARGE_INTEGER end;
  LARGE_INTEGER at;
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  if (::GetFileSizeEx(d, &end) &&
      ::SetFilePointerEx(d, zero, &at, FILE_CURRENT)) {
    kind.size = end.QuadPart > at.QuadPart ? end.QuadPart - at.QuadPart : 0;
  }
  return kind;
}

// A pipe's buffer is fixed when it is made.
void growPipe(TandryDescriptor, int) {}

// A pipe's room cannot be asked for (Wine reports none ever, and Windows
// takes a blocked reader's request off it), so a write to a pipe is always
// ready: writeSome makes it without waiting and says when nothing fit.
// Other character devices (the null device, a serial port) are not looked
// at, and their reads and writes block as they do.
bool waitReady(TandryDescriptor d, bool reading, int ms) {
  if (!reading) return true;
  switch (type(d)) {
    case FILE_TYPE_PIPE:
      return lookFor([d] { return pipeReadable(d); }, ms);
    case FILE_TYPE_CHAR:
      if (!isConsoleInput(d)) return true;
      return lookFor(
          [d] {
            return ::WaitForSingleObject(d, 0) == WAIT_OBJECT_0 &&
                   consoleReadable(d);
          },
          ms);
    default:
      return true;
  }
}

int readSome(TandryDescriptor d, char* at, int count, std::uint32_t* error) {
  DWORD got = 0;
  if (::ReadFile(d, at, static_cast<DWORD>(count), &got, nullptr))
    return static_cast<int>(got);
  const DWORD code = ::GetLastError();
  // The writer of a pipe closed its end: the end of the stream.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
  // A pipe that the host made non-blocking has nothing now.
  if (code == ERROR_NO_DATA) return -2;
  *error = code;
  return -1;
}

int writeSome(TandryDescriptor d, const char* at, int count,
              std::uint32_t* error) {
  if (type(d) != FILE_TYPE_PIPE) return writeOnce(d, at, count, error);
  const NonBlockingWrites mode(d);
  if (!mode.on()) return writeOnce(d, at, count, error);
  // A full pipe gets the few milliseconds that poll() gives it on POSIX:
  // its reader mostly takes some meanwhile, and a pass that ended with
  // nothing written would pause the loop for longer.
  const DWORD start = ::GetTickCount();
  for (int round = 0;; ++round) {
    const int put = writeWhatFits(d, at, count, error);
    if (put != 0) return put;
    if (::GetTickCount() - start >= kPipeRoomWaitMs) return 0;
    ::Sleep(round < kQuickRounds ? 0 : kLookStepMs);
  }
}

// writeSome takes what a pipe has room for by itself.
int writeWithoutWaiting(TandryDescriptor d, const char* at, int count,
                        std::uint32_t* error) {
  return writeSome(d, at, count, error);
}

bool sync(TandryDescriptor d, std::uint32_t* error) {
  if (type(d) != FILE_TYPE_DISK) return true;
  if (::FlushFileBuffers(d)) return true;
  *error = ::GetLastError();
  return false;
}

std::uint32_t lastError() { return ::GetLastError(); }

}  // namespace hostio
}  // namespace tandry
