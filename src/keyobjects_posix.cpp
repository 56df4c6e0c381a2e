// The System V side of keyobjects.h. Qt (5.15 and 6.x with legacy keys)
// turns a key into the file "qipc_sharedmemory_<letters><sha1>" in the
// temporary directory and the lock's key into "qipc_systemsem_<same>"; each
// object's System V key is ftok(file, 'Q').
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QString>
#include <cerrno>

#include "keyobjects.h"

namespace tandry {

namespace {

const char kSegmentPrefix[] = "qipc_sharedmemory_";
const char kSemaphorePrefix[] = "qipc_systemsem_";
const int kQtProjectId = 'Q';

// semctl's fourth argument, which the caller has to declare on Linux.
union SemaphoreArgument {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

enum class Owner { None, Self, Other };

QString segmentKeyFile(const QSharedMemory& memory) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  return memory.nativeIpcKey().nativeKey();
#else
  return memory.nativeKey();
#endif
}

// The lock's key file beside the segment's, or an empty name when the
// segment's key file does not have the form this file knows.
QString semaphoreKeyFile(const QString& segmentFile) {
  const auto slash = segmentFile.lastIndexOf(QLatin1Char('/'));
  const QString name = segmentFile.mid(slash + 1);
  const QLatin1String prefix(kSegmentPrefix);
  if (!name.startsWith(prefix)) return QString();
  return segmentFile.left(slash + 1) + QLatin1String(kSemaphorePrefix) +
         name.mid(prefix.size());
}

// Who made the key file, and the System V key it gives. A symbolic link or
// anything but a regular file of this user's counts as another user's: ftok
// would follow it to an identity that somebody else chose.
Owner keyFileOwner(const QString& file, key_t& key) {
  if (file.isEmpty()) return Owner::None;
  const QByteArray path = QFile::encodeName(file);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return Owner::None;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Owner::Other;
  key = ::ftok(path.constData(), kQtProjectId);
  return key == static_cast<key_t>(-1) ? Owner::None : Owner::Self;
}

// Looking up an existing key asks for no permission, so the lookup succeeds
// for any user's object; the status request then fails for an object that
// this user may not read, which is another user's by that alone.
bool ownedBySelf(const struct ipc_perm& perm) {
  const uid_t self = ::geteuid();
  return perm.cuid == self && perm.uid == self;
}

Owner segmentOwner(key_t key) {
  const int id = ::shmget(key, 0, 0);
  if (id == -1) return errno == ENOENT ? Owner::None : Owner::Other;
  struct shmid_ds ds {};
  if (::shmctl(id, IPC_STAT, &ds) != 0)
    return errno == EACCES ? Owner::Other : Owner::None;
  return ownedBySelf(ds.shm_perm) ? Owner::Self : Owner::Other;
}

Owner semaphoreOwner(key_t key) {
  const int id = ::semget(key, 0, 0);
  if (id == -1) return errno == ENOENT ? Owner::None : Owner::Other;
  struct semid_ds ds {};
  SemaphoreArgument arg;
  arg.buf = &ds;
  if (::semctl(id, 0, IPC_STAT, arg) != 0)
    return errno == EACCES ? Owner::Other : Owner::None;
  return ownedBySelf(ds.sem_perm) ? Owner::Self : Owner::Other;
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

}  // namespace

bool segmentObjectsTrusted(const QSharedMemory& memory) {
  return trusted(lookUp(memory));
}

int segmentAttachCount(const QSharedMemory& memory) {
  key_t key = -1;
  if (keyFileOwner(segmentKeyFile(memory), key) != Owner::Self) return -1;
  const int id = ::shmget(key, 0, 0);
  if (id == -1) return -1;
  struct shmid_ds ds {};
  if (::shmctl(id, IPC_STAT, &ds) != 0) return -1;
  return static_cast<int>(ds.shm_nattch);
}

bool SegmentProbe::attach(const QSharedMemory& memory) {
  release();
  key_t key = -1;
  if (keyFileOwner(segmentKeyFile(memory), key) != Owner::Self) return false;
  const int id = ::shmget(key, 0, 0);
  if (id == -1) return false;
  void* address = ::shmat(id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return false;
  address_ = address;
  return true;
}

void SegmentProbe::release() {
  if (address_ != nullptr) ::shmdt(address_);
  address_ = nullptr;
}

}  // namespace tandry
