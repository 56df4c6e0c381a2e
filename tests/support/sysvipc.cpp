#include "sysvipc.h"

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "keyobjects.h"

#if !defined(_WIN32)
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#endif

namespace tandry_test {

namespace {

// The library turns the host's bytes into text one byte per character.
std::string keyFilePath(const QString& file) {
  return QFile::encodeName(file).toStdString();
}

QString keyTextOf(const std::string& key) {
  // Latin-1 maps each byte to the character of the same number, so byte 0xE9 becomes U+00E9.
  // Decoding as UTF-8 would give other text for such keys, and so another key file.
  return QString::fromLatin1(key.data(), int(key.size()));
}

#if !defined(_WIN32)
// semctl takes this union as its fourth argument, and on Linux the caller has to define it.
union SemaphoreArgument {
  int val;
  struct semid_ds* buf;
  unsigned short* array;
};

// True when no process waits on the semaphore `id`, to take it or for 0.
bool nobodyWaits(int id) {
  SemaphoreArgument arg;
  arg.val = 0;
  // GETNCNT counts the processes waiting for the value to rise, GETZCNT those waiting for 0. A
  // failed call gives -1, which also counts as "somebody may wait" and keeps the semaphore from
  // being removed.
  return ::semctl(id, 0, GETNCNT, arg) == 0 &&
         ::semctl(id, 0, GETZCNT, arg) == 0;
}
#endif

}  // namespace

bool systemVAvailable() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

std::string segmentKeyFile(const std::string& key) {
  return keyFilePath(tandry::segmentKeyFileOf(keyTextOf(key)));
}

std::string semaphoreKeyFile(const std::string& key) {
  return keyFilePath(tandry::semaphoreKeyFileOf(keyTextOf(key)));
}

#if !defined(_WIN32)

namespace {

// The first half of both lookups: the System V key that Qt derives from a
// key file, and the id of the object there (through `get`), if any.
IpcObject objectAt(const std::string& keyFile, int (*get)(key_t)) {
  IpcObject object;
  const key_t key = static_cast<key_t>(
      tandry::systemKeyOfFile(QFile::decodeName(keyFile.c_str())));
  if (key == -1) {
    object.error = "no key file";
    return object;
  }
  object.systemKey = static_cast<long>(key);
  object.id = get(key);
  if (object.id == -1) {
    // errno has to be read here, before another call can overwrite it.
    object.error = std::strerror(errno);
    return object;
  }
  object.exists = true;
  return object;
}

// Without IPC_CREAT these calls only look up, so a test cannot make the object it asks about. Size
// 0 matches a segment of any size, and flags of 0 ask for no access rights.
int segmentAt(key_t key) { return ::shmget(key, 0, 0); }
int semaphoreAt(key_t key) { return ::semget(key, 0, 0); }

}  // namespace

IpcObject segmentObject(const std::string& keyFile) {
  IpcObject object = objectAt(keyFile, segmentAt);
  if (!object.exists) return object;
  struct shmid_ds ds {};
  // The object was found, so `exists` stays true even if its details may not be read. `attached`
  // then stays -1, not 0, and removeLeftovers passes the segment over.
  if (::shmctl(object.id, IPC_STAT, &ds) != 0) {
    object.error = std::strerror(errno);
    return object;
  }
  // The mode field can also carry status flags, such as the mark of a segment awaiting removal;
  // the mask leaves the nine permission bits.
  object.mode = ds.shm_perm.mode & 0777u;
  object.creator = static_cast<long>(ds.shm_perm.cuid);
  object.owner = static_cast<long>(ds.shm_perm.uid);
  object.attached = static_cast<long>(ds.shm_nattch);
  return object;
}

IpcObject semaphoreObject(const std::string& keyFile) {
  IpcObject object = objectAt(keyFile, semaphoreAt);
  if (!object.exists) return object;
  struct semid_ds ds {};
  SemaphoreArgument arg;
  arg.buf = &ds;
  if (::semctl(object.id, 0, IPC_STAT, arg) != 0) {
    object.error = std::strerror(errno);
    return object;
  }
  object.mode = ds.sem_perm.mode & 0777u;
  object.creator = static_cast<long>(ds.sem_perm.cuid);
  object.owner = static_cast<long>(ds.sem_perm.uid);
  object.setTime = static_cast<long long>(ds.sem_ctime);
  arg.val = 0;
  object.value = ::semctl(object.id, 0, GETVAL, arg);
  return object;
}

bool segmentIdExists(int id) {
  struct shmid_ds ds {};
  return id >= 0 && ::shmctl(id, IPC_STAT, &ds) == 0;
}

bool semaphoreIdExists(int id) {
  struct semid_ds ds {};
  SemaphoreArgument arg;
  arg.buf = &ds;
  return id >= 0 && ::semctl(id, 0, IPC_STAT, arg) == 0;
}

void removeSegment(int id) {
  // A segment still attached somewhere is only marked here and goes with its last detach. A
  // semaphore goes at once, and processes waiting on it get an error.
  if (id >= 0) ::shmctl(id, IPC_RMID, nullptr);
}

int lockWaiters(const std::string& key) {
  const int id = semaphoreId(key);
  SemaphoreArgument arg;
  arg.val = 0;
  return id >= 0 ? ::semctl(id, 0, GETNCNT, arg) : -1;
}

void removeSemaphore(int id) {
  SemaphoreArgument arg;
  arg.val = 0;
  if (id >= 0) ::semctl(id, 0, IPC_RMID, arg);
}

#else

IpcObject segmentObject(const std::string&) {
  IpcObject object;
  object.error = "no System V objects on Windows";
  return object;
}
IpcObject semaphoreObject(const std::string& keyFile) {
  return segmentObject(keyFile);
}
bool segmentIdExists(int) { return false; }
bool semaphoreIdExists(int) { return false; }
void removeSegment(int) {}
int lockWaiters(const std::string&) { return -1; }
void removeSemaphore(int) {}

#endif

std::string describe(const IpcObject& o) {
  if (!o.exists) return "absent (" + o.error + ")";
  char mode[8];
  // Nine permission bits need at most four characters here, so 0600 prints as "0600" and fits with
  // its terminator.
  std::snprintf(mode, sizeof(mode), "%04o", o.mode);
  return "id=" + std::to_string(o.id) + " mode=" + mode +
         " cuid=" + std::to_string(o.creator) +
         " uid=" + std::to_string(o.owner) +
         (o.attached >= 0 ? " nattch=" + std::to_string(o.attached) : "") +
         (o.value >= 0 ? " value=" + std::to_string(o.value) : "") +
         (o.error.empty() ? "" : " (" + o.error + ")");
}

std::string ipcsListing() {
  QProcess ipcs;
  ipcs.start(QStringLiteral("ipcs"),
             {QStringLiteral("-m"), QStringLiteral("-s")});
  if (!ipcs.waitForFinished(10000)) return std::string();
  return ipcs.readAllStandardOutput().toStdString();
}

bool listingMentions(const std::string& listing, const IpcObject& object) {
  // An absent object has id -1 and can match no row.
  if (object.id < 0) return false;
  // The system is shared with every other process, and a key file's ftok
  // value comes back once its inode is reused; only the id is this object's.
  const std::string section =
      object.value >= 0 ? "Semaphore Arrays" : "Shared Memory Segments";
  bool inSection = false;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // A title such as "------ Semaphore Arrays --------" switches the section on or off. In a row
    // "0x51001234 32768 ..." the second field is the id; in the row of column names it is a word,
    // which equals no number.
    if (line.find("------") == 0) {
      inSection = line.find(section) != std::string::npos;
      continue;
    }
    std::istringstream fields(line);
    std::string key, id;
    if (inSection && (fields >> key >> id) && id == std::to_string(object.id))
      return true;
  }
  return false;
}

int segmentAttachCount(const std::string& key) {
  return static_cast<int>(segmentObject(segmentKeyFile(key)).attached);
}

int semaphoreValue(const std::string& key) {
  return semaphoreObject(semaphoreKeyFile(key)).value;
}

int semaphoreId(const std::string& key) {
  return semaphoreObject(semaphoreKeyFile(key)).id;
}

long long semaphoreSetTime(const std::string& key) {
  return semaphoreObject(semaphoreKeyFile(key)).setTime;
}

void removeLeftovers(const std::string& dir) {
  if (!systemVAvailable()) return;
  const QDir folder(QString::fromStdString(dir));
  const auto keyFiles = [&folder](const char* pattern) {
    std::vector<std::string> paths;
    for (const QString& name :
         folder.entryList({QString::fromLatin1(pattern)}, QDir::Files))
      paths.push_back(QFile::encodeName(folder.filePath(name)).toStdString());
    return paths;
  };
  for (const std::string& file : keyFiles("qipc_sharedmemory_*")) {
    const IpcObject segment = segmentObject(file);
    // Exactly 0 is required: -1 means that the count could not be read.
    if (segment.exists && segment.attached == 0) removeSegment(segment.id);
  }
#if !defined(_WIN32)
  for (const std::string& file : keyFiles("qipc_systemsem_*")) {
    const IpcObject lock = semaphoreObject(file);
    // Only the value 1 counts as free. A held lock (0) stays, and so does one whose value could
    // not be read (-1).
    if (lock.exists && lock.value == 1 && nobodyWaits(lock.id))
      removeSemaphore(lock.id);
  }
#endif
}

}  // namespace tandry_test
