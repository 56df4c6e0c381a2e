// The System V side of the listing. Qt names a segment's key file
// "qipc_sharedmemory_<letters><sha1>" in the temporary folder and its lock's
// "qipc_systemsem_<same>"; a channel KEY has its ring under KEY and its
// control record under KEY "_cmd". The look goes through the kernel's status
// of each segment (IPC_STAT) and, for the record alone, a read-only attach:
// the ring's attach count, which both ends watch, stays as it is, and no
// channel object is made whose release would set the end mark.
//
// Only files and objects of this user count. A ring's key file that this
// build's Create wrote the key into names its record exactly; a channel of
// an older build is found from its record, a segment of a record's size
// whose letters end in "cmd", and the ring of the letters before them, made
// by the same process, of the record's capacity. A bare key file without a
// record in it may be any Qt program's and is never taken for a channel.
#include <dirent.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <cerrno>
#include <cstring>

#include "channellist.h"
#include "keyobjects.h"
#include "keyrecord.h"
#include "ownfile_posix.h"
#include "passedlocks.h"
#include "setuplock.h"
#include "systemcalls.h"

namespace tandry {

namespace {

const SystemCalls& sys() { return systemCalls(); }

// The letters that the control segment's suffix adds.
const char kControlLetters[] = "cmd";

bool ownedBySelf(const struct ipc_perm& perm) {
  const uid_t self = ::geteuid();
  return perm.cuid == self && perm.uid == self;
}

bool isLetters(const QByteArray& text) {
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

bool isHashDigits(const QByteArray& text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// What a key file holds, up to one byte past the longest record, read
// without following a link and only from this user's own file.
QByteArray readOwnFile(const QByteArray& path) {
  const OwnFile file = openOwnFile(path.constData(), O_RDONLY);
  if (file.fd < 0) return QByteArray();
  QByteArray content;
  const off_t size = file.st.st_size;
  if (size > 0 && size <= kMaxRecordedKeyBytes) {
    content.resize(int(size));
    const ssize_t got = ::pread(file.fd, content.data(), std::size_t(size), 0);
    content.resize(got > 0 ? int(got) : 0);
  }
  sys().close(file.fd);
  return content;
}

// One segment key file of this user's, with the segment at its key.
struct KeyFile {
  QByteArray rest;  // the name after the prefix: letters, then the hash
  QByteArray letters;
  QByteArray key;  // the verified key recorded in it, or empty
  bool segment = false;
  int id = -1;
  std::int64_t bytes = 0;
  int attached = 0;
  std::int64_t creator = 0;
  bool used = false;
};

// False when the file is not a key file of this user's, or when the
// segment at its key is another user's: neither is this user's channel.
bool readKeyFile(const QString& folder, const QByteArray& name, KeyFile& file) {
  file.rest = name.mid(int(sizeof kSegmentPrefix) - 1);
  if (file.rest.size() < kKeyHashDigits) return false;
  file.letters = file.rest.left(file.rest.size() - kKeyHashDigits);
  if (!isLetters(file.letters) ||
      !isHashDigits(file.rest.right(kKeyHashDigits)))
    return false;
  const QString path = folder + QLatin1Char('/') + QFile::decodeName(name);
  const QByteArray encoded = QFile::encodeName(path);
  struct stat st {};
  if (sys().lstat(encoded.constData(), &st) != 0 || !isOwnPlainFile(st))
    return false;
  file.key = verifiedKey(readOwnFile(encoded), path);
  const key_t key = sys().ftok(encoded.constData(), kQtProjectId);
  if (key == key_t(-1)) return false;
  file.id = sys().shmget(key, 0, 0);
  if (file.id == -1) return true;
  struct shmid_ds ds {};
  if (sys().shmctl(file.id, IPC_STAT, &ds) != 0 || !ownedBySelf(ds.shm_perm))
    return false;
  file.segment = true;
  file.bytes = std::int64_t(ds.shm_segsz);
  file.attached = int(ds.shm_nattch);
  file.creator = std::int64_t(ds.shm_cpid);
  return true;
}

// The record, read from a read-only attach that lasts only for the look.
bool readRecord(const KeyFile& control, CmdBlock& record) {
  if (!control.segment || control.bytes != std::int64_t(sizeof(CmdBlock)))
    return false;
  void* const address = sys().shmat(control.id, nullptr, SHM_RDONLY);
  if (address == reinterpret_cast<void*>(-1)) return false;
  const auto* shared = static_cast<const CmdBlock*>(address);
  record.bufSize = acquireField(&shared->bufSize);
  record.endFlag = loadField(&shared->endFlag);
  std::memcpy(&record.isoSize, &shared->isoSize, sizeof record.isoSize);
  record.stopFlag = loadField(&shared->stopFlag);
  record.dataLen = loadField(&shared->dataLen);
  sys().shmdt(address);
  return true;
}

QByteArray restOf(const QString& keyFile) {
  const QString name = keyFile.mid(keyFile.lastIndexOf(QLatin1Char('/')) + 1);
  return QFile::encodeName(name).mid(int(sizeof kSegmentPrefix) - 1);
}

using KeyFiles = QMap<QByteArray, KeyFile>;

// The ring of an older build's record: the unused segment of the letters
// before "cmd", made by the record's maker, of the record's capacity.
KeyFile* ringByLetters(const KeyFile& control, const CmdBlock& record,
                       KeyFiles& files) {
  const QByteArray letters = control.letters.left(
      control.letters.size() - int(sizeof kControlLetters) + 1);
  for (KeyFile& ring : files) {
    if (!ring.used && &ring != &control && ring.segment &&
        ring.letters == letters && ring.creator == control.creator &&
        ring.bytes == record.bufSize)
      return &ring;
  }
  return nullptr;
}

// The channel of a ring and its record, either of which may be missing;
// false while it is being made (a ring held, its record not written yet) or
// taken apart (the ring gone, its record still held). Whether anybody holds
// it is the ring's to say while it exists: a look at the record attaches to
// it for a moment, so another listing may count in its attach count.
bool channelOf(const KeyFile* ring, const KeyFile* control,
               const QByteArray& letters, ListedChannel& channel) {
  CmdBlock record;
  const bool hasRecord =
      control != nullptr && readRecord(*control, record) && record.bufSize > 0;
  const bool ringExists = ring != nullptr && ring->segment;
  const bool ringHeld = ringExists && ring->attached > 0;
  const bool recordHeld =
      control != nullptr && control->segment && control->attached > 0;
  if (ringHeld && !hasRecord) return false;
  if (!ringExists && recordHeld) return false;
  channel.letters = letters;
  if (ring != nullptr) channel.key = ring->key;
  if (hasRecord) takeRecord(record, channel);
  if (!ringHeld) channel.flags |= TANDRY_CHANNEL_LEFTOVER;
  if (ring != nullptr && ring->segment) {
    channel.ring = ring->bytes;
    channel.attached = ring->attached;
    channel.creator = ring->creator;
  } else if (control != nullptr && control->segment) {
    channel.creator = control->creator;
  }
  return true;
}

}  // namespace

bool findChannels(std::vector<ListedChannel>& found) {
  const QString folder = QDir::tempPath();
  // The locks of channels whose keys were passed on and whose last process
  // went without letting go have no channel to be listed with: they go now.
  sweepAllPassedLocks(folder);
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (dir == nullptr) return false;
  KeyFiles files;
  while (const struct dirent* entry = ::readdir(dir)) {
    const QByteArray name(entry->d_name);
    if (!name.startsWith(kSegmentPrefix)) continue;
    KeyFile file;
    if (readKeyFile(folder, name, file)) files.insert(file.rest, file);
  }
  ::closedir(dir);

  // Rings whose key this build recorded name their record exactly.
  for (KeyFile& ring : files) {
    if (ring.used || ring.key.isEmpty()) continue;
    const QString key = keyText(ring.key.constData());
    const auto control =
        files.find(restOf(nativeNameOf(key + QLatin1String(kControlSuffix))));
    KeyFile* record = control != files.end() ? &control.value() : nullptr;
    ListedChannel channel;
    if (record != nullptr) record->used = true;
    ring.used = true;
    if (channelOf(&ring, record, ring.letters, channel))
      found.push_back(channel);
  }
  // The records of channels whose key nobody recorded.
  for (KeyFile& control : files) {
    CmdBlock record;
    if (control.used || !control.letters.endsWith(kControlLetters) ||
        !readRecord(control, record) || record.bufSize < 1)
      continue;
    KeyFile* ring = ringByLetters(control, record, files);
    control.used = true;
    if (ring != nullptr) ring->used = true;
    const QByteArray letters = control.letters.left(
        control.letters.size() - int(sizeof kControlLetters) + 1);
    ListedChannel channel;
    if (channelOf(ring, &control, letters, channel)) found.push_back(channel);
  }
  return true;
}

void recordChannelKey(const QSharedMemory& ring, const QString& key) {
  const QByteArray bytes = key.toLatin1();
  if (bytes.isEmpty() || bytes.size() > kMaxRecordedKeyBytes) return;
  const QByteArray path = QFile::encodeName(nativeName(ring));
  const OwnFile file = openOwnFile(path.constData(), O_WRONLY);
  if (file.fd < 0) return;
  // Written over, then cut to the key, so that a look in between reads the
  // old record or a part that fails its hash, never an empty file.
  if (::pwrite(file.fd, bytes.constData(), std::size_t(bytes.size()), 0) ==
      ssize_t(bytes.size())) {
    // A key file that Qt or the claim has just made is empty: nothing to
    // cut, and a cut costs the file system a journal entry.
    if (file.st.st_size > off_t(bytes.size()) &&
        ::ftruncate(file.fd, off_t(bytes.size())) != 0) {
      // Whatever was longer stays behind the key and fails its hash.
    }
  }
  sys().close(file.fd);
}

// Qt removes the ring's key file, and the record in it, with the last
// detach.
void forgetChannelKey(const QSharedMemory&) {}

namespace {

enum class Found { None, Self, Other, Held };

// One System V object behind a key file: absent, this user's (with its id),
// another user's, or (a segment) attached by some process.
struct KeyObject {
  QByteArray file;
  bool semaphore = false;
  bool fileExists = false;
  Found object = Found::None;
  int id = -1;
  std::int64_t bytes = 0;
};

Found lookAt(KeyObject& what) {
  struct stat st {};
  if (sys().lstat(what.file.constData(), &st) != 0)
    return errno == ENOENT ? Found::None : Found::Other;
  what.fileExists = true;
  if (!isOwnPlainFile(st)) return Found::Other;
  const key_t key = sys().ftok(what.file.constData(), kQtProjectId);
  if (key == key_t(-1)) return Found::None;
  if (what.semaphore) {
    what.id = sys().semget(key, 0, 0);
    if (what.id == -1) return Found::None;
    struct semid_ds ds {};
    SemaphoreArgument arg;
    arg.buf = &ds;
    if (sys().semctl(what.id, 0, IPC_STAT, arg) != 0 ||
        !ownedBySelf(ds.sem_perm))
      return Found::Other;
    return what.object = Found::Self;
  }
  what.id = sys().shmget(key, 0, 0);
  if (what.id == -1) return Found::None;
  struct shmid_ds ds {};
  if (sys().shmctl(what.id, IPC_STAT, &ds) != 0 || !ownedBySelf(ds.shm_perm))
    return Found::Other;
  what.bytes = std::int64_t(ds.shm_segsz);
  what.object = Found::Self;
  return ds.shm_nattch > 0 ? Found::Held : Found::Self;
}

}  // namespace

int removeLeftover(const QString& key, TandryRemoved& removed) {
  QSharedMemory ring;
  QSharedMemory control;
  if (!setChannelKey(ring, key) || !setControlKey(control, key)) {
    removed.systemError = ENOENT;
    return TANDRY_REMOVE_FAILED;
  }
  // No Create or Open of this library sets the key up while its objects are
  // looked at and removed.
  const SetupLock setup(ring);
  if (!setup.held()) {
    removed.systemError = EBUSY;
    return TANDRY_REMOVE_FAILED;
  }
  KeyObject objects[4];
  objects[0].file = QFile::encodeName(nativeName(ring));
  objects[1].file = QFile::encodeName(semaphoreNameOf(nativeName(ring)));
  objects[2].file = QFile::encodeName(nativeName(control));
  objects[3].file = QFile::encodeName(semaphoreNameOf(nativeName(control)));
  objects[1].semaphore = objects[3].semaphore = true;
  bool any = false;
  bool other = false;
  bool held = false;
  for (KeyObject& object : objects) {
    const Found found = lookAt(object);
    other = other || found == Found::Other;
    held = held || found == Found::Held;
    any = any || object.fileExists;
  }
  if (other) return TANDRY_REMOVE_OTHER_USER;
  if (held) return TANDRY_REMOVE_LIVE;
  // What earlier channels of the key left when it was passed on and their
  // last process was killed.
  SweptLocks swept;
  sweepPassedLocks(ring, control, true, &swept);
  removed.semaphores += swept.semaphores;
  removed.files += swept.files;
  if (!any)
    return swept.files > 0 ? TANDRY_REMOVE_DONE : TANDRY_REMOVE_NOT_FOUND;
  for (KeyObject& object : objects) {
    if (object.object == Found::Self) {
      const int result =
          object.semaphore
              ? sys().semctl(object.id, 0, IPC_RMID, SemaphoreArgument{})
              : sys().shmctl(object.id, IPC_RMID, nullptr);
      if (result != 0) {
        removed.systemError = unsigned(errno);
        return TANDRY_REMOVE_FAILED;
      }
      if (object.semaphore) {
        ++removed.semaphores;
      } else {
        ++removed.segments;
        removed.segmentBytes += object.bytes;
      }
    }
  }
  for (KeyObject& object : objects) {
    if (!object.fileExists) continue;
    if (sys().unlink(object.file.constData()) != 0 && errno != ENOENT) {
      removed.systemError = unsigned(errno);
      return TANDRY_REMOVE_FAILED;
    }
    ++removed.files;
  }
  return TANDRY_REMOVE_DONE;
}

}  // namespace tandry
