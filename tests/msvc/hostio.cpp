/*
 * Gives the test host its console output, arguments, files, clock and keys straight from kernel32,
 * with its own string and number handling in place of the C runtime's. File handles leave here as
 * plain pointers, with null for a failed open. The command line is split on the first argument()
 * call and kept in static buffers, so the returned pointers stay valid until exit.
 */
#include "hostio.h"

// kernel32's own declarations; the host is built without a Windows SDK.
extern "C" {
typedef void* HANDLE;
typedef unsigned long DWORD;
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data,
                                              DWORD count, DWORD* written,
                                              void* overlapped);
__declspec(dllimport) int __stdcall ReadFile(HANDLE file, void* data,
                                             DWORD count, DWORD* read,
                                             void* overlapped);
__declspec(dllimport) HANDLE
    __stdcall CreateFileA(const char* path, DWORD access, DWORD share,
                          void* security, DWORD disposition, DWORD flags,
                          HANDLE model);
__declspec(dllimport) DWORD __stdcall GetFileSize(HANDLE file, DWORD* high);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE object);
__declspec(dllimport) char* __stdcall GetCommandLineA();
__declspec(dllimport) void __stdcall Sleep(DWORD ms);
__declspec(dllimport) DWORD __stdcall GetTickCount();
__declspec(dllimport) DWORD __stdcall GetCurrentProcessId();
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(
    unsigned int status);
}

namespace {

const DWORD kStdOutput = static_cast<DWORD>(-11);
const DWORD kGenericRead = 0x80000000ul;
const DWORD kGenericWrite = 0x40000000ul;
const DWORD kShareRead = 1;
const DWORD kCreateAlways = 2;
const DWORD kOpenExisting = 3;
// CreateFileA reports failure with this value, not with null; the open functions below translate
// it.
HANDLE const kInvalidHandle = reinterpret_cast<HANDLE>(-1);

int length(const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Decimal digits of a value without 64-bit division, which would need the
// C runtime's helpers on this target.
int formatNumber(long long value, char* out) {
  // Starts at 10^19, the largest power of ten that fits 64 unsigned bits.
  static const unsigned long long kPowers[] = {10000000000000000000ull,
                                               1000000000000000000ull,
                                               100000000000000000ull,
                                               10000000000000000ull,
                                               1000000000000000ull,
                                               100000000000000ull,
                                               10000000000000ull,
                                               1000000000000ull,
                                               100000000000ull,
                                               10000000000ull,
                                               1000000000ull,
                                               100000000ull,
                                               10000000ull,
                                               1000000ull,
                                               100000ull,
                                               10000ull,
                                               1000ull,
                                               100ull,
                                               10ull,
                                               1ull};
  int n = 0;
  unsigned long long rest = static_cast<unsigned long long>(value);
  if (value < 0) {
    out[n++] = '-';
    // Negated as unsigned, so that the lowest long long, which has no positive counterpart, still
    // gives its right magnitude.
    rest = 0 - rest;
  }
  bool started = false;
  for (unsigned long long power : kPowers) {
    char digit = '0';
    // Counts how often the power fits. For 205, 100 fits twice and gives '2', 10 gives '0', 1
    // gives '5'.
    while (rest >= power) {
      rest -= power;
      ++digit;
    }
    // Skips leading zeros but keeps inner ones, and the last power prints even for 0, which would
    // otherwise give no digits.
    if (digit != '0' || started || power == 1) {
      out[n++] = digit;
      started = true;
    }
  }
  return n;
}

// The command line, copied once and cut into arguments.
const int kMaxArguments = 16;
char gLine[1024];
const char* gArguments[kMaxArguments];
// -1 means not split yet, which differs from a split that found no arguments.
int gArgumentCount = -1;

// Cuts gLine in place: spaces and quotes around arguments become terminators and gArguments points
// between them. `"C:\a b\t.exe" run 3` gives `C:\a b\t.exe`, `run` and `3`. A quote counts only at
// the start of an argument, and backslashes escape nothing. Text past 1023 characters and
// arguments past the sixteenth are dropped.
void splitCommandLine() {
  const char* line = GetCommandLineA();
  int n = 0;
  while (line[n] != '\0' && n + 1 < int(sizeof gLine)) {
    gLine[n] = line[n];
    ++n;
  }
  gLine[n] = '\0';
  gArgumentCount = 0;
  char* p = gLine;
  while (*p != '\0' && gArgumentCount < kMaxArguments) {
    while (*p == ' ') *p++ = '\0';
    // Trailing spaces end here, or they would add an empty argument.
    if (*p == '\0') break;
    // Wine quotes the program's path when it holds a space.
    const bool quoted = *p == '"';
    if (quoted) *p++ = '\0';
    gArguments[gArgumentCount++] = p;
    while (*p != '\0' && (quoted ? *p != '"' : *p != ' ')) ++p;
    if (quoted && *p == '"') *p++ = '\0';
  }
}

}  // namespace

namespace host {

void print(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(kStdOutput), text, DWORD(length(text)), &written,
            nullptr);
}

void printNumber(long long value) {
  // Room for a sign, 19 digits and the terminator, which formatNumber leaves to its caller.
  char digits[24];
  const int n = formatNumber(value, digits);
  digits[n] = '\0';
  print(digits);
}

void printValue(const char* label, long long value) {
  print(label);
  print(" = ");
  printNumber(value);
  print("\n");
}

// Index 0 is the program's path. An index past the end gives null, which same() and
// numberArgument() accept; a negative one is not checked.
const char* argument(int index) {
  if (gArgumentCount < 0) splitCommandLine();
  return index < gArgumentCount ? gArguments[index] : nullptr;
}

// The fallback stands in only for an absent argument. Reading stops at the first non-digit, so
// "12x" gives 12 and "x" or "-5" gives 0.
int numberArgument(int index, int fallback) {
  const char* text = argument(index);
  if (text == nullptr) return fallback;
  int value = 0;
  for (; *text >= '0' && *text <= '9'; ++text)
    value = value * 10 + (*text - '0');
  return value;
}

// Null equals nothing, not even null, so an absent argument matches no word.
bool same(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  // The loop ends at a difference or at the end of a; the two characters agree here only if both
  // strings ended together.
  return *a == *b;
}

void* openForReading(const char* path) {
  HANDLE file = CreateFileA(path, kGenericRead, kShareRead, nullptr,
                            kOpenExisting, 0, nullptr);
  return file == kInvalidHandle ? nullptr : file;
}

void* createForWriting(const char* path) {
  // Replaces an existing file's contents, and the zero share mode keeps others from opening it
  // until it is closed.
  HANDLE file =
      CreateFileA(path, kGenericWrite, 0, nullptr, kCreateAlways, 0, nullptr);
  return file == kInvalidHandle ? nullptr : file;
}

long long fileSize(void* file) {
  DWORD high = 0;
  const DWORD low = GetFileSize(file, &high);
  // Widened before the shift, as a DWORD has only 32 bits: high 1 and low 5 give 4294967301.
  return (static_cast<long long>(high) << 32) | low;
}

// Gives the bytes read, which may be fewer than count, 0 at the end of a file, or -1 on failure.
int readSome(void* file, char* into, int count) {
  DWORD got = 0;
  if (ReadFile(file, into, DWORD(count), &got, nullptr) == 0) return -1;
  return int(got);
}

bool writeAll(void* file, const char* from, int count) {
  while (count > 0) {
    DWORD put = 0;
    // A write may take only part of the data, so the loop goes on with the rest; one that takes
    // nothing counts as failure, or the loop might never end.
    if (WriteFile(file, from, DWORD(count), &put, nullptr) == 0 || put == 0)
      return false;
    from += put;
    count -= int(put);
  }
  return true;
}

void closeFile(void* file) { CloseHandle(file); }

void pause(unsigned int ms) { Sleep(ms); }

// Milliseconds since Windows started, wrapping to 0 after about 49.7 days; an unsigned difference
// of two readings stays right across one wrap.
unsigned int millisecondsNow() { return GetTickCount(); }

unsigned int processId() { return GetCurrentProcessId(); }

// Joins prefix, process id, tick count and serial, as in "ab-12-3400-1". The serial tells apart
// keys that one process makes within the same tick. Size must be at least 1; a key that doesn't
// fit is cut at its end, where the serial stands.
void makeKey(char* into, int size, const char* prefix, int serial) {
  char digits[24];
  int n = 0;
  auto append = [&](const char* text, int count) {
    // Leaves one byte free for the terminator.
    for (int i = 0; i < count && n + 1 < size; ++i) into[n++] = text[i];
  };
  append(prefix, length(prefix));
  const long long parts[] = {processId(), millisecondsNow(), serial};
  for (long long part : parts) {
    append("-", 1);
    append(digits, formatNumber(part, digits));
  }
  into[n] = '\0';
}

void exitProcess(int status) { ExitProcess(static_cast<unsigned int>(status)); }

}  // namespace host
