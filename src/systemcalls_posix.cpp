#include "systemcalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tandry {

namespace {

// Plain functions around the calls: some of them are variadic or wrapped
// by the C library, and none may be taken by address as it is.
constexpr SystemCalls kReal = {
    &platform::lastErrorCode,
    &platform::modulePath,
    [](const char* path, int flags, mode_t mode) {
      return ::open(path, flags, mode);
    },
    [](int fd) { return ::close(fd); },
    [](const char* path) { return ::unlink(path); },
    [](const char* path, struct stat* st) { return ::lstat(path, st); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](const char* path, int projectId) { return ::ftok(path, projectId); },
    [](key_t key, std::size_t size, int flags) {
      return ::shmget(key, size, flags);
    },
    [](int id, int command, struct shmid_ds* ds) {
      return ::shmctl(id, command, ds);
    },
    [](int id, const void* address, int flags) {
      return ::shmat(id, address, flags);
    },
    [](const void* address) { return ::shmdt(address); },
    [](key_t key, int count, int flags) { return ::semget(key, count, flags); },
    [](int id, int number, int command, SemaphoreArgument argument) {
      return ::semctl(id, number, command, argument);
    },
};

}  // namespace

SystemCalls& systemCalls() {
  static SystemCalls calls = kReal;
  return calls;
}

const SystemCalls& realSystemCalls() { return kReal; }

}  // namespace tandry
