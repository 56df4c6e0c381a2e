// Every call that the library makes to the operating system beyond Qt, made
// through one table that a test can replace, so that each of their failures
// is an ordinary unit test rather than one that needs another user, root or
// an exhausted system: the log's platform calls on every platform, and on
// POSIX the System V and file calls of the key backend, the setup lock, the
// channel listing and the log's file. The defaults are the real calls.
#ifndef TANDRY_SYSTEMCALLS_H
#define TANDRY_SYSTEMCALLS_H

#include <cstddef>
#include <cstdint>

#include "platform.h"

#if !defined(_WIN32)
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace tandry {

#if !defined(_WIN32)
// semctl's fourth argument, which the caller has to declare on Linux.
union SemaphoreArgument {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};
#endif

// Each member has the meaning, the result and the errno of the call it is
// named after; the first two are platform.h's.
struct SystemCalls {
  std::uint32_t (*lastErrorCode)();
  bool (*modulePath)(platform::NativePath& path);
#if !defined(_WIN32)
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*unlink)(const char* path);
  int (*lstat)(const char* path, struct stat* st);
  int (*fstat)(int fd, struct stat* st);
  int (*flock)(int fd, int operation);
  key_t (*ftok)(const char* path, int projectId);
  int (*shmget)(key_t key, std::size_t size, int flags);
  int (*shmctl)(int id, int command, struct shmid_ds* ds);
  void* (*shmat)(int id, const void* address, int flags);
  int (*shmdt)(const void* address);
  int (*semget)(key_t key, int count, int flags);
  int (*semctl)(int id, int number, int command, SemaphoreArgument argument);
#endif
};

// The table in use; assigning to it replaces the calls for the process.
SystemCalls& systemCalls();
// The real calls, for a replacement that passes most calls through.
const SystemCalls& realSystemCalls();

}  // namespace tandry

#endif  // TANDRY_SYSTEMCALLS_H
