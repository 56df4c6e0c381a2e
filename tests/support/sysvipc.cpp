#include "sysvipc.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QStringList>

#if !defined(_WIN32)
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#endif

namespace tandry_test {

namespace {

// The library turns the host's bytes into text one byte per character.
std::string qtKeyFile(const std::string& key, const char* prefix) {
  const QString text = QString::fromLatin1(key.data(), int(key.size()));
  QString name = QString::fromLatin1(prefix);
  for (const QChar ch : text) {
    if ((ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) ||
        (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z')))
      name += ch;
  }
  name += QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1)
          .toHex());
  return QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name)
      .toStdString();
}

#if !defined(_WIN32)
key_t ipcKey(const std::string& file) { return ::ftok(file.c_str(), 'Q'); }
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
  return qtKeyFile(key, "qipc_sharedmemory_");
}

std::string semaphoreKeyFile(const std::string& key) {
  return qtKeyFile(key, "qipc_systemsem_");
}

int segmentAttachCount(const std::string& key) {
#if defined(_WIN32)
  (void)key;
  return -1;
#else
  const key_t ipc = ipcKey(segmentKeyFile(key));
  if (ipc == -1) return -1;
  const int id = ::shmget(ipc, 0, 0);
  if (id == -1) return -1;
  struct shmid_ds info {};
  if (::shmctl(id, IPC_STAT, &info) != 0) return -1;
  return static_cast<int>(info.shm_nattch);
#endif
}

int semaphoreId(const std::string& key) {
#if defined(_WIN32)
  (void)key;
  return -1;
#else
  const key_t ipc = ipcKey(semaphoreKeyFile(key));
  if (ipc == -1) return -1;
  return ::semget(ipc, 1, 0);
#endif
}

int semaphoreValue(const std::string& key) {
#if defined(_WIN32)
  (void)key;
  return -1;
#else
  const int id = semaphoreId(key);
  if (id == -1) return -1;
  return ::semctl(id, 0, GETVAL);
#endif
}

long long semaphoreSetTime(const std::string& key) {
#if defined(_WIN32)
  (void)key;
  return -1;
#else
  const int id = semaphoreId(key);
  if (id == -1) return -1;
  struct semid_ds info {};
  if (::semctl(id, 0, IPC_STAT, &info) != 0) return -1;
  return static_cast<long long>(info.sem_ctime);
#endif
}

void removeLeftovers(const std::string& dir) {
#if defined(_WIN32)
  (void)dir;
#else
  const QDir folder(QString::fromStdString(dir));
  const QStringList segments =
      folder.entryList({QStringLiteral("qipc_sharedmemory_*")}, QDir::Files);
  for (const QString& name : segments) {
    const key_t ipc =
        ipcKey(QFile::encodeName(folder.filePath(name)).toStdString());
    const int id = ipc == -1 ? -1 : ::shmget(ipc, 0, 0);
    struct shmid_ds info {};
    if (id != -1 && ::shmctl(id, IPC_STAT, &info) == 0 && info.shm_nattch == 0)
      ::shmctl(id, IPC_RMID, nullptr);
  }
  const QStringList semaphores =
      folder.entryList({QStringLiteral("qipc_systemsem_*")}, QDir::Files);
  for (const QString& name : semaphores) {
    const key_t ipc =
        ipcKey(QFile::encodeName(folder.filePath(name)).toStdString());
    const int id = ipc == -1 ? -1 : ::semget(ipc, 1, 0);
    if (id != -1 && ::semctl(id, 0, GETVAL) == 1 &&
        ::semctl(id, 0, GETNCNT) == 0 && ::semctl(id, 0, GETZCNT) == 0)
      ::semctl(id, 0, IPC_RMID);
  }
#endif
}

}  // namespace tandry_test
