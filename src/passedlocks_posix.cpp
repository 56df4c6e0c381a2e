// The System V side of passedlocks.h.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QList>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "keyobjects.h"
#include "ownfile_posix.h"
#include "passedlocks.h"
#include "systemcalls.h"

namespace tandry {

namespace {

const SystemCalls& sys() { return systemCalls(); }

const char kPassedPrefix[] = "tandry_passed_";

bool ownedBySelf(const struct ipc_perm& perm) {
  const uid_t self = ::geteuid();
  return perm.cuid == self && perm.uid == self;
}

// The folder of a key file, with its slash, and the hash that ends its name.
QString folderOf(const QString& file) {
  return file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
}

QByteArray hashOf(const QString& file) {
  return QFile::encodeName(file.right(kKeyHashDigits));
}

// The id of the semaphore of this user's at the key that `path` gives, or
// -1.
int ownSemaphoreAt(const QByteArray& path) {
  const key_t key = sys().ftok(path.constData(), kQtProjectId);
  if (key == key_t(-1)) return -1;
  const int id = sys().semget(key, 0, 0);
  struct semid_ds ds {};
  SemaphoreArgument arg;
  arg.buf = &ds;
  if (id == -1 || sys().semctl(id, 0, IPC_STAT, arg) != 0 ||
      !ownedBySelf(ds.sem_perm))
    return -1;
  return id;
}

// True while the segment `id` may still be the one whose lock was put
// aside: it exists and is this user's. An id that names nothing, or another
// user's segment, is not it any more; ids are used again only long after.
bool segmentMayBeHeld(int id) {
  if (id < 0) return false;
  struct shmid_ds ds {};
  if (sys().shmctl(id, IPC_STAT, &ds) == 0) return ownedBySelf(ds.shm_perm);
  return errno != EINVAL && errno != EIDRM && errno != EACCES;
}

// The two ids and the hash of a name put aside; false for any other name.
bool readName(const char* name, int& segment, int& semaphore,
              QByteArray& hash) {
  // Most of a temporary folder's files are not put aside: they are passed
  // over before anything is made of their names.
  if (std::strncmp(name, kPassedPrefix, sizeof kPassedPrefix - 1) != 0)
    return false;
  const QByteArray text(name);
  const QList<QByteArray> parts =
      text.mid(int(sizeof kPassedPrefix) - 1).split('_');
  if (parts.size() != 3 || parts[2].size() != kKeyHashDigits) return false;
  bool segmentRead = false;
  bool semaphoreRead = false;
  segment = parts[0].toInt(&segmentRead);
  semaphore = parts[1].toInt(&semaphoreRead);
  hash = parts[2];
  return segmentRead && semaphoreRead && semaphore >= 0;
}

// Sweeps the file `name` in `folder` when it is a lock put aside whose
// segment has gone, and, with `hashes` not empty, one of theirs. Notes in
// `kept` the hash of one of theirs that stays.
void sweepOne(const QByteArray& folder, const char* name,
              const QList<QByteArray>& hashes, SweptLocks& swept,
              QList<QByteArray>& kept) {
  int segment = -1;
  int semaphore = -1;
  QByteArray hash;
  if (!readName(name, segment, semaphore, hash)) return;
  if (!hashes.isEmpty() && !hashes.contains(hash)) return;
  const QByteArray path = folder + name;
  struct stat st {};
  if (sys().lstat(path.constData(), &st) != 0 || !isOwnPlainFile(st) ||
      segmentMayBeHeld(segment)) {
    kept.append(hash);
    return;
  }
  // A semaphore at the file's key with another id is not the one put
  // aside, which has gone: it belongs to a key file whose inode meets
  // this one's in the 16 bits that ftok keeps.
  if (ownSemaphoreAt(path) == semaphore) {
    if (sys().semctl(semaphore, 0, IPC_RMID, SemaphoreArgument{}) != 0) {
      kept.append(hash);
      return;
    }
    ++swept.semaphores;
  }
  if (sys().unlink(path.constData()) == 0)
    ++swept.files;
  else
    kept.append(hash);
}

void sweepFolder(const QByteArray& folder, const QList<QByteArray>& hashes,
                 SweptLocks& swept, QList<QByteArray>& kept) {
  DIR* dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
  if (dir == nullptr) {
    kept = hashes;
    return;
  }
  while (const struct dirent* entry = ::readdir(dir))
    sweepOne(folder, entry->d_name, hashes, swept, kept);
  ::closedir(dir);
}

// The file beside the locks put aside for the key file whose name ends in
// `hash`, there while any may be: a Create looks for it alone, and reads
// the folder only when it is there.
QByteArray markOf(const QByteArray& folder, const QByteArray& hash) {
  return folder + kPassedPrefix + hash;
}

bool marked(const QByteArray& folder, const QByteArray& hash) {
  struct stat st {};
  return sys().lstat(markOf(folder, hash).constData(), &st) == 0 ||
         errno != ENOENT;
}

}  // namespace

void putLockAside(const QString& lockFile, int segment) {
  const QByteArray path = QFile::encodeName(lockFile);
  struct stat st {};
  if (sys().lstat(path.constData(), &st) != 0) return;
  const int semaphore = isOwnPlainFile(st) ? ownSemaphoreAt(path) : -1;
  if (semaphore != -1 && lockFile.size() > kKeyHashDigits) {
    const QByteArray folder = QFile::encodeName(folderOf(lockFile));
    const QByteArray hash = hashOf(lockFile);
    // The mark first, so that no lock is aside without one; another user's
    // file at its name costs the key's Creates a look at the folder.
    const int mark =
        sys().open(markOf(folder, hash).constData(),
                   O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   S_IRUSR | S_IWUSR);
    if (mark >= 0) sys().close(mark);
    const QByteArray aside = folder + kPassedPrefix +
                             QByteArray::number(segment) + '_' +
                             QByteArray::number(semaphore) + '_' + hash;
    if ((mark >= 0 || marked(folder, hash)) &&
        std::rename(path.constData(), aside.constData()) == 0)
      return;
  }
  sys().unlink(path.constData());
}

void sweepPassedLocks(const QSharedMemory& ring, const QSharedMemory& control,
                      bool setupHeld, SweptLocks* swept) {
  const QString ringLock = semaphoreNameOf(nativeName(ring));
  const QString controlLock = semaphoreNameOf(nativeName(control));
  if (ringLock.size() <= kKeyHashDigits || controlLock.size() <= kKeyHashDigits)
    return;
  const QByteArray folder = QFile::encodeName(folderOf(ringLock));
  const QList<QByteArray> hashes = {hashOf(ringLock), hashOf(controlLock)};
  if (!marked(folder, hashes[0]) && !marked(folder, hashes[1])) return;
  SweptLocks counted;
  QList<QByteArray> kept;
  sweepFolder(folder, hashes, counted, kept);
  // Only a hand-over, with the setup lock held, puts a lock aside: while it
  // is held, a key with none left aside keeps none.
  if (setupHeld) {
    for (const QByteArray& hash : hashes) {
      const QByteArray mark = markOf(folder, hash);
      struct stat st {};
      if (!kept.contains(hash) && sys().lstat(mark.constData(), &st) == 0 &&
          isOwnPlainFile(st) && sys().unlink(mark.constData()) == 0)
        ++counted.files;
    }
  }
  if (swept != nullptr) *swept = counted;
}

void sweepAllPassedLocks(const QString& folder) {
  SweptLocks counted;
  QList<QByteArray> kept;
  sweepFolder(QFile::encodeName(folder + QLatin1Char('/')), {}, counted, kept);
}

}  // namespace tandry
