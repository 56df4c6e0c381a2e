// What the host needs of Windows and of a C runtime, on kernel32 alone:
// printing, whole files in pieces, its arguments, pauses and the clock.
#ifndef TANDRY_TESTS_MSVC_HOSTIO_H
#define TANDRY_TESTS_MSVC_HOSTIO_H

namespace host {

// Standard output, unbuffered.
void print(const char* text);
void printNumber(long long value);
// One line: a label, " = ", a number.
void printValue(const char* label, long long value);

// The process's arguments, split at spaces (none of ours holds one);
// argument 0 is the program. Returns a null pointer past the last one.
const char* argument(int index);
// A decimal argument, or `fallback` when it is missing.
int numberArgument(int index, int fallback);
bool same(const char* a, const char* b);

// A file opened for reading or made anew for writing; a null handle on
// failure.
void* openForReading(const char* path);
void* createForWriting(const char* path);
long long fileSize(void* file);
// Bytes read (0 at the end), or -1 on failure.
int readSome(void* file, char* into, int count);
bool writeAll(void* file, const char* from, int count);
void closeFile(void* file);

void pause(unsigned int ms);
unsigned int millisecondsNow();
unsigned int processId();

// `prefix` and the process id and clock, so that keys are unique to the run.
void makeKey(char* into, int size, const char* prefix, int serial);

[[noreturn]] void exitProcess(int status);

}  // namespace host

#endif  // TANDRY_TESTS_MSVC_HOSTIO_H
