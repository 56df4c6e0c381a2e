// The peer's operations on the system around a channel: raw segments and
// semaphores of its own under a channel's key, a raw look at a channel's
// permissions, limits and a common start (see peeroperations.h).
#include <QtCore/QDateTime>
#include <QtCore/QSharedMemory>
#include <QtCore/QThread>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cmdblock.h"
#include "librarykey.h"
#include "peeroperations.h"
#include "peerscript.h"
#include "sysvipc.h"

namespace tandry_test {

namespace {

void say(const std::string& line) { PeerScript::say(line); }

#if !defined(_WIN32)
std::string errnoName(int code) {
  switch (code) {
    case EACCES:
      return "EACCES";
    case EPERM:
      return "EPERM";
    case ENOENT:
      return "ENOENT";
    case EEXIST:
      return "EEXIST";
    case EAGAIN:
      return "EAGAIN";
    default:
      return "errno" + std::to_string(code);
  }
}

key_t keyOf(const std::string& keyFile, bool* made = nullptr) {
  // Plants the key file as Qt would, so that ftok has an identity to use.
  int fd = ::open(keyFile.c_str(), O_CREAT | O_EXCL | O_RDWR, 0644);
  if (made != nullptr) *made = fd >= 0;
  if (fd < 0) fd = ::open(keyFile.c_str(), O_CREAT | O_RDWR, 0644);
  if (fd >= 0) ::close(fd);
  return ::ftok(keyFile.c_str(), 'Q');
}

// Makes an object at the System V key of `keyFile` through `make` (shmget
// or semget with IPC_EXCL). A System V key keeps 16 bits of the file's
// inode, so a key file made here may name an object that another program
// left: such a file is made again, with another inode, as the library makes
// its own. A key file that was there already is never replaced.
template <typename Make>
int plantAtKeyOf(const std::string& keyFile, Make make) {
  constexpr int kTries = 64;
  for (int attempt = 0;; ++attempt) {
    bool made = false;
    const int id = make(keyOf(keyFile, &made));
    if (id != -1 || errno != EEXIST || !made || attempt + 1 == kTries)
      return id;
    const int why = errno;
    ::unlink(keyFile.c_str());
    errno = why;
  }
}

// A segment made by this process's user with permissions MODE, attached
// until the process ends. A 40-byte segment gets a sound record claiming 16
// bytes held in a ring of 64, so that a consumer attaching to it would read
// at once; anything larger is filled with 'P'.
void plantSegment(const std::string& key, int size, int mode) {
  const int id = plantAtKeyOf(segmentKeyFile(key), [&](key_t k) {
    return ::shmget(k, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | mode);
  });
  if (id == -1) {
    say("planted=-1 " + errnoName(errno));
    return;
  }
  // shmget applies the process's umask to nothing, but set it anyway so the
  // mode is exactly the one asked for.
  struct shmid_ds ds {};
  ::shmctl(id, IPC_STAT, &ds);
  ds.shm_perm.mode = static_cast<unsigned short>(mode);
  ::shmctl(id, IPC_SET, &ds);
  void* at = ::shmat(id, nullptr, 0);
  if (at != reinterpret_cast<void*>(-1)) {
    if (size == static_cast<int>(sizeof(CmdBlock))) {
      CmdBlock record;
      record.padding = 0;
      record.bufSize = 64;
      record.writePos = 16;
      record.dataLen = 16;
      record.isoSize = 16;
      std::memcpy(at, &record, sizeof(record));
    } else {
      std::memset(at, 'P', static_cast<std::size_t>(size));
    }
    // Stays mapped while this process lives, as a planter that keeps its
    // segment in use would; the mapping ends with the process.
  }
  say("planted=" + std::to_string(id));
}

union SemaphoreArgument {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

// A semaphore under the lock's key with permissions MODE, free (value 1) or
// held by this process until it ends.
void plantSemaphore(const std::string& key, int mode, bool held) {
  const int id = plantAtKeyOf(semaphoreKeyFile(key), [&](key_t k) {
    return ::semget(k, 1, IPC_CREAT | IPC_EXCL | mode);
  });
  if (id == -1) {
    say("planted=-1 " + errnoName(errno));
    return;
  }
  SemaphoreArgument arg;
  arg.val = 1;
  ::semctl(id, 0, SETVAL, arg);
  if (held) {
    struct sembuf op {};
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO;
    ::semop(id, &op, 1);
  }
  say("planted=" + std::to_string(id));
}

// Tries to map the segment and to take the lock of channel KEY directly,
// without the library, and says what the system answered.
void rawAttach(const std::string& key) {
  std::string segment = "ok";
  const key_t sk = ::ftok(segmentKeyFile(key).c_str(), 'Q');
  const int sid = sk == -1 ? -1 : ::shmget(sk, 0, 0);
  if (sid == -1) {
    segment = errnoName(errno);
  } else {
    void* at = ::shmat(sid, nullptr, 0);
    if (at == reinterpret_cast<void*>(-1))
      segment = errnoName(errno);
    else
      ::shmdt(at);
  }
  std::string lock = "ok";
  const key_t lk = ::ftok(semaphoreKeyFile(key).c_str(), 'Q');
  const int lid = lk == -1 ? -1 : ::semget(lk, 0, 0);
  if (lid == -1) {
    lock = errnoName(errno);
  } else {
    struct sembuf op {};
    op.sem_op = -1;
    op.sem_flg = SEM_UNDO | IPC_NOWAIT;
    if (::semop(lid, &op, 1) != 0) {
      lock = errnoName(errno);
    } else {
      op.sem_op = 1;
      ::semop(lid, &op, 1);
    }
  }
  say("raw-attach=segment:" + segment + " lock:" + lock);
}

// tmpfs numbers its files in turn, so a probe file tells the inodes, and
// with them the System V keys, of the key files that the next processes to
// make a file in the folder will get. Each semaphore is held (value 0), so
// that whoever takes it as a lock waits for ever.
void plantSemaphoresAhead(int skip, int count, int mode) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string probe = std::string(tmp != nullptr ? tmp : "/tmp") +
                            "/plant-probe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  struct stat st {};
  const bool probed = fd >= 0 && ::fstat(fd, &st) == 0;
  const key_t base = probed ? ::ftok(probe.c_str(), 'Q') : -1;
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  if (base == -1) {
    say("planted=-1 " + errnoName(errno));
    return;
  }
  std::string ids;
  for (int i = skip + 1; i <= skip + count; ++i) {
    const key_t k = (base & ~0xffff) | ((st.st_ino + i) & 0xffff);
    const int id = ::semget(k, 1, IPC_CREAT | IPC_EXCL | mode);
    if (id == -1) continue;  // somebody's object is there already
    SemaphoreArgument arg;
    arg.val = 0;
    ::semctl(id, 0, SETVAL, arg);
    ids += (ids.empty() ? "" : ",") + std::to_string(id);
  }
  say("planted=" + ids + " first=" + std::to_string(st.st_ino + skip + 1));
}

void limitMemoryExtra(long long mib) {
  // The first field of statm is the whole address space, in pages.
  long long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max =
      static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + (mib << 20));
  say("limit=" + std::to_string(::setrlimit(RLIMIT_AS, &limit) == 0));
}
#else
void plantSemaphoresAhead(int, int, int) { say("planted=-1 unsupported"); }
void limitMemoryExtra(long long) { say("limit=0"); }
void plantSegment(const std::string&, int, int) {
  say("planted=-1 unsupported");
}
void plantSemaphore(const std::string&, int, bool) {
  say("planted=-1 unsupported");
}
void rawAttach(const std::string&) { say("raw-attach=unsupported"); }
#endif

}  // namespace

void addSystemOperations(PeerScript& script) {
  using Args = PeerScript::Args;
  auto num = [](const std::string& text) { return PeerScript::number(text); };
  // The held segments live as long as the script's operations do.
  auto segments =
      std::make_shared<std::vector<std::unique_ptr<QSharedMemory>>>();
  script.add("hold-segment", 2, [segments, num](const Args& a) {
    std::unique_ptr<QSharedMemory> segment(new QSharedMemory);
    setLibraryKey(*segment, QString::fromLatin1(a[0].c_str()));
    const bool held =
        segment->create(static_cast<int>(num(a[1])), QSharedMemory::ReadWrite);
    say(std::string("held=") + (held ? "1" : "0"));
    segments->push_back(std::move(segment));
  });
  script.add("qt-attach", 1, [segments](const Args& a) {
    std::unique_ptr<QSharedMemory> segment(new QSharedMemory);
    setLibraryKey(*segment, QString::fromLatin1(a[0].c_str()));
    const bool attached = segment->attach(QSharedMemory::ReadWrite);
    say(std::string("qt-attach=") + (attached ? "1" : "0"));
    segments->push_back(std::move(segment));
  });
  script.add("plant-segment", 3, [num](const Args& a) {
    plantSegment(a[0], int(num(a[1])), int(num(a[2])));
  });
  script.add("plant-semaphore", 3, [num](const Args& a) {
    plantSemaphore(a[0], int(num(a[1])), num(a[2]) != 0);
  });
  script.add("raw-attach", 1, [](const Args& a) { rawAttach(a[0]); });
  script.add("plant-semaphores-ahead", 3, [num](const Args& a) {
    plantSemaphoresAhead(int(num(a[0])), int(num(a[1])), int(num(a[2])));
  });
  script.add("limit-memory-extra", 1,
             [num](const Args& a) { limitMemoryExtra(num(a[0])); });
  script.add("start-at", 1, [num](const Args& a) {
    const qint64 at = num(a[0]);
    while (QDateTime::currentMSecsSinceEpoch() < at - 2) QThread::msleep(1);
    while (QDateTime::currentMSecsSinceEpoch() < at) {
    }
  });
}

}  // namespace tandry_test
