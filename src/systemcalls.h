// The System V and file calls of the POSIX key backend and the setup lock,
// made through one table that a test can replace, so that each of their
// failures is an ordinary unit test rather than one that needs another
// user, root or an exhausted system. The defaults are the real calls.
#ifndef TANDRY_SYSTEMCALLS_H
#define TANDRY_SYSTEMCALLS_H

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace tandry {

// semctl's fourth argument, which the caller has to declare on Linux.
union SemaphoreArgument {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

// Each member has the meaning, the result and the errno of the call it is
// named after.
struct SystemCalls {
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
};

// The table in use; assigning to it replaces the calls for the process.
SystemCalls& systemCalls();
// The real calls, for a replacement that passes most calls through.
const SystemCalls& realSystemCalls();

}  // namespace tandry

#endif  // TANDRY_SYSTEMCALLS_H
