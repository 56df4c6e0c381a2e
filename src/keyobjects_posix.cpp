// The System V side of keyobjects.h. Qt (5.15 and 6.x with legacy keys)
// turns a key into the file "qipc_sharedmemory_<letters><sha1>" in the
// temporary directory and the lock's key into "qipc_systemsem_<same>"; each
// object's System V key is ftok(file, 'Q').
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <cerrno>
#include <cstdio>
#include <string>

#include "keyobjects.h"
#include "ownfile_posix.h"
#include "passedlocks.h"
#include "systemcalls.h"

namespace tandry {

namespace {

const SystemCalls& sys() { return systemCalls(); }

const char kSetupPrefix[] = "tandry_setup_";

enum class Owner { None, Self, Other };
enum class Kind { Segment, Semaphore };

QString segmentKeyFile(const QSharedMemory& memory) {
  return nativeName(memory);
}

QString semaphoreKeyFile(const QString& segmentFile) {
  return semaphoreNameOf(segmentFile);
}

// Notes the reason of a refusal and answers it, for the checks below.
bool refuse(int code) {
  noteSetupError(static_cast<std::uint32_t>(code));
  return false;
}

// Who made the key file, and the System V key it gives. A symbolic link, a
// file with a second name, or anything but a regular file of this user's
// counts as another user's: ftok would follow it to an identity that
// somebody else chose. A file that cannot be looked at for another reason
// than its absence (a folder that refuses the look) is noted as that.
Owner keyFileOwner(const QString& file, key_t& key) {
  if (file.isEmpty()) return Owner::None;
  const QByteArray path = QFile::encodeName(file);
  struct stat st {};
  if (sys().lstat(path.constData(), &st) != 0) {
    if (errno != ENOENT) noteSetupError(errno);
    return Owner::None;
  }
  if (!isOwnPlainFile(st)) return Owner::Other;
  key = sys().ftok(path.constData(), kQtProjectId);
  if (key != static_cast<key_t>(-1)) return Owner::Self;
  if (errno != ENOENT) noteSetupError(errno);
  return Owner::None;
}

// Looking up an existing key asks for no permission, so the lookup succeeds
// for any user's object; the status request then fails for an object that
// this user may not read, which is another user's by that alone.
bool ownedBySelf(const struct ipc_perm& perm) {
  const uid_t self = ::geteuid();
  return perm.cuid == self && perm.uid == self;
}

Owner segmentOwner(key_t key) {
  const int id = sys().shmget(key, 0, 0);
  if (id == -1) {
    if (errno == ENOENT) return Owner::None;
    noteSetupError(errno);
    return Owner::Other;
  }
  struct shmid_ds ds {};
  if (sys().shmctl(id, IPC_STAT, &ds) != 0)
    return errno == EACCES ? Owner::Other : Owner::None;
  return ownedBySelf(ds.shm_perm) ? Owner::Self : Owner::Other;
}

Owner semaphoreOwner(key_t key) {
  const int id = sys().semget(key, 0, 0);
  if (id == -1) {
    if (errno == ENOENT) return Owner::None;
    noteSetupError(errno);
    return Owner::Other;
  }
  struct semid_ds ds {};
  SemaphoreArgument arg;
  arg.buf = &ds;
  if (sys().semctl(id, 0, IPC_STAT, arg) != 0)
    return errno == EACCES ? Owner::Other : Owner::None;
  return ownedBySelf(ds.sem_perm) ? Owner::Self : Owner::Other;
}

Owner objectOwner(Kind kind, key_t key) {
  return kind == Kind::Segment ? segmentOwner(key) : semaphoreOwner(key);
}

// The objects under one key as they are right now.
struct KeyObjects {
  Owner segmentFile = Owner::None;
  Owner segment = Owner::None;
  Owner semaphoreFile = Owner::None;
  Owner semaphore = Owner::None;
};

KeyObjects lookUp(const QSharedMemory& memory) {
  KeyObjects found;
  const QString segmentFile = segmentKeyFile(memory);
  key_t key = -1;
  found.segmentFile = keyFileOwner(segmentFile, key);
  if (found.segmentFile == Owner::Self) found.segment = segmentOwner(key);
  found.semaphoreFile = keyFileOwner(semaphoreKeyFile(segmentFile), key);
  if (found.semaphoreFile == Owner::Self) found.semaphore = semaphoreOwner(key);
  return found;
}

bool trusted(const KeyObjects& found) {
  return found.segmentFile != Owner::Other && found.segment != Owner::Other &&
         found.semaphoreFile != Owner::Other && found.semaphore != Owner::Other;
}

// Makes `file` as Qt would, but exclusively and without following a link
// that somebody planted at its name: 1 when made, 0 when something is
// already there, -1 when the folder refuses.
int makeKeyFile(const QString& file) {
  const int fd = sys().open(
      QFile::encodeName(file).constData(),
      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
      S_IRUSR | S_IWUSR);
  if (fd >= 0) {
    sys().close(fd);
    return 1;
  }
  if (errno == EEXIST) return 0;
  // No free inode (ENOSPC), no descriptor left (EMFILE), no permission.
  noteSetupError(errno);
  return -1;
}

// True when a key file of the same kind other than `file`, in the same
// folder, gives the System V key `key` too: the object there may be that
// file's channel's and not this one's.
bool keySharedInFolder(const QString& file, const char* prefix, key_t key) {
  const auto slash = file.lastIndexOf(QLatin1Char('/'));
  const QByteArray folder = QFile::encodeName(file.left(slash + 1));
  const QByteArray own = QFile::encodeName(file.mid(slash + 1));
  DIR* dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
  if (dir == nullptr) {
    noteSetupError(errno);
    return true;
  }
  const std::size_t prefixLength = std::char_traits<char>::length(prefix);
  bool shared = false;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (std::char_traits<char>::compare(entry->d_name, prefix, prefixLength) !=
            0 ||
        own == entry->d_name)
      continue;
    const QByteArray other = folder + entry->d_name;
    struct stat st {};
    if (sys().lstat(other.constData(), &st) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (sys().ftok(other.constData(), kQtProjectId) == key) {
      shared = true;
      break;
    }
  }
  ::closedir(dir);
  return shared;
}

// A segment of this user that nobody is attached to and whose creator has
// ended: what a process that was killed left. Nobody can attach to it any
// more through a key file of its own channel (a new creator removes that),
// and a creator between its create and its attach is alive.
bool removeIfLeftoverSegment(key_t key) {
  const int id = sys().shmget(key, 0, 0);
  struct shmid_ds ds {};
  if (id == -1 || sys().shmctl(id, IPC_STAT, &ds) != 0 ||
      !ownedBySelf(ds.shm_perm) || ds.shm_nattch != 0 ||
      ::kill(ds.shm_cpid, 0) == 0 || errno != ESRCH)
    return false;
  return sys().shmctl(id, IPC_RMID, nullptr) == 0;
}

// The object at `key` is none, or a leftover segment removed here.
bool keyFree(Kind kind, key_t key) {
  const Owner object = objectOwner(kind, key);
  if (object == Owner::None) return true;
  return object == Owner::Self && kind == Kind::Segment &&
         removeIfLeftoverSegment(key);
}

// A key file just made whose System V key names an object already: ftok
// keeps only 16 bits of the inode and 8 of the device, so the channel of
// another key file, or an object whose process died without removing it,
// can sit at the key of a file that has nothing to do with it. Nobody but
// this creator, which holds the key's setup lock, relies on the new file
// yet, so it takes another inode until one names nothing. The inodes tried
// stay in the folder under other names meanwhile, so that a file system
// that reuses inodes hands out others; leftovers of killed channels can
// fill a long run of consecutive keys, hence the many tries.
constexpr int kKeyFileRemakes = 2048;

bool remakeUntilFree(const QString& file, Kind kind) {
  const QByteArray path = QFile::encodeName(file);
  const auto slash = file.lastIndexOf(QLatin1Char('/'));
  const QString triedPrefix =
      file.left(slash + 1) + QStringLiteral("tandry_tried_%1_").arg(::getpid());
  int count = 0;
  bool free = false;
  while (count < kKeyFileRemakes && !free) {
    const QByteArray tried =
        QFile::encodeName(triedPrefix + QString::number(count));
    if (::rename(path.constData(), tried.constData()) != 0) {
      noteSetupError(errno);
      break;
    }
    ++count;
    key_t key = -1;
    const int made = makeKeyFile(file);
    if (made == 0) noteSetupError(EEXIST);  // another process's file now
    if (made != 1) break;
    if (keyFileOwner(file, key) != Owner::Self) {
      noteSetupError(EACCES);
      break;
    }
    free = keyFree(kind, key);
  }
  for (int i = 0; i < count; ++i)
    sys().unlink(
        QFile::encodeName(triedPrefix + QString::number(i)).constData());
  if (!free) noteSetupError(EEXIST);
  return free;
}

// Readies one key file and checks the object at its key; `made` tells
// whether the file was made here, and `freeKey` the System V key of the
// file when no object sits at it (-1 when one does). A file that had to be
// made anew at another inode is not looked at again: `looked` false. Only a
// creator's Qt takes the objects at its keys over (and removes them when it
// goes), so only a creator minds an object that another key file names too.
bool claimKeyFile(const QString& file, Kind kind, const char* prefix,
                  KeyUse use, bool& made, key_t& freeKey, bool& looked) {
  const bool mustExist = use == KeyUse::Open && kind == Kind::Segment;
  made = false;
  freeKey = -1;
  looked = false;
  if (file.isEmpty()) return refuse(EINVAL);
  if (!mustExist) {
    const int result = makeKeyFile(file);
    if (result < 0) return false;
    made = result == 1;
  }
  key_t key = -1;
  switch (keyFileOwner(file, key)) {
    case Owner::Self:
      break;
    case Owner::Other:
      return refuse(EACCES);
    case Owner::None:
      return refuse(ENOENT);  // removed since the look before
  }
  // A creator removes a leftover of a killed channel at its key, so that
  // Qt finds the key free and makes no key file of its own.
  if (use == KeyUse::Create ? keyFree(kind, key)
                            : objectOwner(kind, key) == Owner::None) {
    freeKey = key;
    looked = true;
    return true;
  }
  const Owner object = objectOwner(kind, key);
  // An object older than its key file was made for another file.
  if (made) return remakeUntilFree(file, kind);
  looked = true;
  if (object == Owner::Other) return refuse(EACCES);
  if (use == KeyUse::Open) return true;
  return !keySharedInFolder(file, prefix, key) || refuse(EEXIST);
}

void keepMappingFromChildren(void* address, std::size_t size) {
#if defined(MADV_DONTFORK)
  if (address != nullptr && size > 0) ::madvise(address, size, MADV_DONTFORK);
#else
  (void)address;
  (void)size;
#endif
}

void removeFile(const QString& file) {
  sys().unlink(QFile::encodeName(file).constData());
}

}  // namespace

long systemKeyOfFile(const QString& file) {
  return static_cast<long>(
      sys().ftok(QFile::encodeName(file).constData(), kQtProjectId));
}

bool keyFolderUsable(const QSharedMemory& memory) {
  const QString file = segmentKeyFile(memory);
  const auto slash = file.lastIndexOf(QLatin1Char('/'));
  // An empty key has no key file.
  if (file.isEmpty()) return refuse(EINVAL);
  // Qt names the root folder, or answers no temporary directory at all,
  // where the one that TMPDIR names does not exist.
  QString temp = QDir::tempPath();
  while (temp.size() > 1 && temp.endsWith(QLatin1Char('/'))) temp.chop(1);
  QString folder = slash <= 0 ? QString() : file.left(slash);
  while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
  if (temp.isEmpty() || folder != temp) return refuse(ENOENT);
  const QByteArray path = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return refuse(errno);
  if (!S_ISDIR(st.st_mode)) return refuse(ENOTDIR);
  if (::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) != 0)
    return refuse(errno);
  return true;
}

QString setupLockFile(const QSharedMemory& memory) {
  return siblingName(segmentKeyFile(memory), kSetupPrefix);
}

bool claimKeyObjects(const QSharedMemory& memory, KeyUse use, ClaimMade& made) {
  made = ClaimMade();
  const QString segmentFile = segmentKeyFile(memory);
  const QString semaphoreFile = semaphoreKeyFile(segmentFile);
  bool madeSegmentFile = false;
  bool madeSemaphoreFile = false;
  key_t segmentKey = -1;
  bool segmentLooked = false;
  key_t key = -1;  // the lock's key, where no lock sits at it
  bool lockLooked = false;
  bool claimed = claimKeyFile(segmentFile, Kind::Segment, kSegmentPrefix, use,
                              madeSegmentFile, segmentKey, segmentLooked) &&
                 claimKeyFile(semaphoreFile, Kind::Semaphore, kSemaphorePrefix,
                              use, madeSemaphoreFile, key, lockLooked);
  // A lock file that had to be made anew is looked at once more.
  if (claimed && !lockLooked &&
      (keyFileOwner(semaphoreFile, key) != Owner::Self ||
       semaphoreOwner(key) != Owner::None))
    key = -1;
  if (claimed && key != -1) {
    {
      // Made here, free, at the key just checked, so that nobody can plant
      // one there in the moment before Qt looks. Qt then finds a lock it did
      // not make and keeps its key file, instead of removing both and making
      // them anew at an inode nobody checked, until a create takes the lock
      // over. (An Open finds no lock when the producer has let go first.)
      const int id = sys().semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
      SemaphoreArgument arg;
      arg.val = 1;
      if (id == -1 && errno == EEXIST) {
        // One came since the look: it is looked at as any lock found there.
      } else if (id == -1 || sys().semctl(id, 0, SETVAL, arg) != 0) {
        // No semaphore left (ENOSPC: the system's limit of them).
        noteSetupError(errno);
        if (id != -1) sys().semctl(id, 0, IPC_RMID, SemaphoreArgument{});
        claimed = false;
      } else {
        made.lock = id;
      }
    }
  }
  if (!claimed) {
    if (madeSegmentFile) removeFile(segmentFile);
    if (madeSemaphoreFile) removeFile(semaphoreFile);
    made = ClaimMade();
    return false;
  }
  made.segmentFile = madeSegmentFile;
  return true;
}

void removeLockOfEndedChannel(const QSharedMemory& memory, int id) {
  if (id == -1 || segmentIdAt(memory) != -1) return;
  removeLockMadeByClaim(id);
  dropUnusedKeyFiles(memory);
}

void removeLockMadeByClaim(int id) {
  if (id == -1) return;
  struct semid_ds ds {};
  SemaphoreArgument arg;
  arg.buf = &ds;
  if (sys().semctl(id, 0, IPC_STAT, arg) == 0 && ownedBySelf(ds.sem_perm))
    sys().semctl(id, 0, IPC_RMID, SemaphoreArgument{});
}

bool segmentObjectsTrusted(const QSharedMemory& memory) {
  return trusted(lookUp(memory));
}

void dropUnusedKeyFiles(const QSharedMemory& memory) {
  const QString segmentFile = segmentKeyFile(memory);
  const QString semaphoreFile = semaphoreKeyFile(segmentFile);
  key_t key = -1;
  if (keyFileOwner(segmentFile, key) == Owner::Self &&
      segmentOwner(key) == Owner::None)
    removeFile(segmentFile);
  if (keyFileOwner(semaphoreFile, key) == Owner::Self &&
      semaphoreOwner(key) == Owner::None)
    removeFile(semaphoreFile);
}

int segmentIdAt(const QSharedMemory& memory) {
  key_t key = -1;
  if (keyFileOwner(segmentKeyFile(memory), key) != Owner::Self) return -1;
  return sys().shmget(key, 0, 0);
}

int lockIdAt(const QSharedMemory& memory) {
  key_t key = -1;
  if (keyFileOwner(semaphoreKeyFile(segmentKeyFile(memory)), key) !=
          Owner::Self ||
      semaphoreOwner(key) != Owner::Self)
    return -1;
  return sys().semget(key, 0, 0);
}

bool segmentExists(int id) {
  struct shmid_ds ds {};
  return id != -1 && sys().shmctl(id, IPC_STAT, &ds) == 0;
}

bool createSegment(QSharedMemory& memory, int size) {
  key_t key = -1;
  if (keyFileOwner(segmentKeyFile(memory), key) != Owner::Self) {
    errno = ENOENT;
    return false;
  }
  if (size <= 0) {
    errno = EINVAL;
    return false;
  }
  // A lock that the key's files name already was left by a channel whose
  // processes have all gone (a live one keeps the key, or has it passed
  // on): free it.
  const int lock = lockIdAt(memory);
  SemaphoreArgument unheld;
  unheld.val = 1;
  if (lock != -1 && sys().semctl(lock, 0, SETVAL, unheld) != 0) return false;
  const int id = sys().shmget(key, static_cast<std::size_t>(size),
                              IPC_CREAT | IPC_EXCL | 0600);
  if (id == -1) return false;
  errno = 0;
  if (memory.attach(QSharedMemory::ReadWrite)) return true;
  // No address space for the ring, most likely.
  const int why = errno != 0 ? errno : ENOMEM;
  sys().shmctl(id, IPC_RMID, nullptr);
  errno = why;
  return false;
}

KeyFilesAside::KeyFilesAside(const QSharedMemory& ring,
                             const QSharedMemory& control) {
  const QString files[kFiles] = {
      segmentKeyFile(ring), semaphoreKeyFile(segmentKeyFile(ring)),
      segmentKeyFile(control), semaphoreKeyFile(segmentKeyFile(control))};
  for (int i = 0; i < kFiles; ++i) {
    const QString& file = files[i];
    const auto slash = file.lastIndexOf(QLatin1Char('/'));
    if (file.isEmpty() || slash < 0) continue;
    // Beside it, under a name that no key's files or lock can have.
    const QString aside =
        file.left(slash + 1) +
        QStringLiteral("tandry_aside_%1_%2_").arg(::getpid()).arg(i) +
        file.mid(slash + 1);
    if (::rename(QFile::encodeName(file).constData(),
                 QFile::encodeName(aside).constData()) == 0) {
      from_[i] = file;
      to_[i] = aside;
    }
  }
}

KeyFilesAside::~KeyFilesAside() {
  for (int i = 0; i < kFiles; ++i) {
    if (from_[i].isEmpty()) continue;
    if (::rename(QFile::encodeName(to_[i]).constData(),
                 QFile::encodeName(from_[i]).constData()) != 0)
      removeFile(to_[i]);
  }
}

bool passKeyOn(const QSharedMemory& memory) {
  const QString segmentFile = segmentKeyFile(memory);
  const int id = segmentIdAt(memory);
  struct shmid_ds ds {};
  if (id != -1 &&
      (sys().shmctl(id, IPC_STAT, &ds) != 0 || !ownedBySelf(ds.shm_perm)))
    return false;
  if (id != -1 && sys().shmctl(id, IPC_RMID, nullptr) != 0) {
    noteSetupError(errno);
    return false;
  }
  // A process of the old channel that detaches last finds nothing at the
  // key it keeps (the segment's left it), so Qt removes no file then. The
  // lock's file keeps naming the old lock, aside, until a sweep finds the
  // segment gone.
  removeFile(segmentFile);
  putLockAside(semaphoreKeyFile(segmentFile), id);
  return true;
}

void removeSegmentMadeSince(const QSharedMemory& memory, int before) {
  const int id = segmentIdAt(memory);
  if (id == -1 || id == before) return;
  struct shmid_ds ds {};
  if (sys().shmctl(id, IPC_STAT, &ds) != 0) return;
  if (ownedBySelf(ds.shm_perm) && ds.shm_nattch == 0)
    sys().shmctl(id, IPC_RMID, nullptr);
}

void keepFromChildren(const QSharedMemory& memory) {
  keepMappingFromChildren(const_cast<void*>(memory.constData()),
                          static_cast<std::size_t>(memory.size()));
}

int segmentAttachCount(const QSharedMemory& memory) {
  const int id = segmentIdAt(memory);
  if (id == -1) return -1;
  struct shmid_ds ds {};
  if (sys().shmctl(id, IPC_STAT, &ds) != 0) return -1;
  return static_cast<int>(ds.shm_nattch);
}

// Qt takes the semaphore with SEM_UNDO: the kernel gives a dead holder's
// hold back by itself.
void RingLock::join() {}

void RingLock::leave() {}

bool RingLock::lock() { return ring_.lock(); }

bool RingLock::unlock() { return ring_.unlock(); }

bool SegmentProbe::attach(const QSharedMemory& memory) {
  release();
  key_t key = -1;
  switch (keyFileOwner(segmentKeyFile(memory), key)) {
    case Owner::Self:
      break;
    case Owner::Other:
      return refuse(EACCES);
    case Owner::None:
      return false;  // no channel (yet), or a look that failed, noted
  }
  const int id = sys().shmget(key, 0, 0);
  if (id == -1) return errno == ENOENT ? false : refuse(errno);
  void* address = sys().shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return refuse(errno);
  struct shmid_ds ds {};
  if (sys().shmctl(id, IPC_STAT, &ds) == 0)
    keepMappingFromChildren(address, ds.shm_segsz);
  address_ = address;
  return true;
}

void SegmentProbe::release() {
  if (address_ != nullptr) sys().shmdt(address_);
  address_ = nullptr;
}

}  // namespace tandry
