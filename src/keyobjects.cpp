// What the key backends of both platforms share: the naming of keynames.h,
// and the steps of keyobjects.h that make no system call of their own (the
// setup's reason, a handle's key, the claim's undoing on failure, the look
// at the temporary folder).
#include "keyobjects.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

namespace tandry {

namespace {

thread_local std::uint32_t firstSetupError = 0;

}  // namespace

void clearSetupError() { firstSetupError = 0; }

void noteSetupError(std::uint32_t code) {
  if (firstSetupError == 0) firstSetupError = code;
}

std::uint32_t setupError() { return firstSetupError; }

#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
void setLegacyKey(QSharedMemory& memory, const QString& key) {
  memory.setNativeKey(QSharedMemory::legacyNativeKey(key));
}
void clearKey(QSharedMemory& memory) { memory.setNativeKey(QNativeIpcKey()); }
bool holdsLegacyKey(const QSharedMemory& memory, const QString& key) {
  return memory.nativeIpcKey() == QSharedMemory::legacyNativeKey(key);
}
QString nativeName(const QSharedMemory& memory) {
  return memory.nativeIpcKey().nativeKey();
}
void copyKey(QSharedMemory& to, const QSharedMemory& from) {
  to.setNativeKey(from.nativeIpcKey());
}
#else
void setLegacyKey(QSharedMemory& memory, const QString& key) {
  memory.setKey(key);
}
void clearKey(QSharedMemory& memory) { memory.setNativeKey(QString()); }
bool holdsLegacyKey(const QSharedMemory& memory, const QString& key) {
  return memory.key() == key;
}
QString nativeName(const QSharedMemory& memory) { return memory.nativeKey(); }
void copyKey(QSharedMemory& to, const QSharedMemory& from) {
  to.setNativeKey(from.nativeKey());
}
#endif

QString nativeNameOf(const QString& key) {
  QSharedMemory memory;
  setLegacyKey(memory, key);
  return nativeName(memory);
}

QString siblingName(const QString& segmentName, const char* prefix) {
  const auto slash = segmentName.lastIndexOf(QLatin1Char('/'));
  const QString name = segmentName.mid(slash + 1);
  const QLatin1String segmentPrefix(kSegmentPrefix);
  if (!name.startsWith(segmentPrefix)) return QString();
  return segmentName.left(slash + 1) + QLatin1String(prefix) +
         name.mid(segmentPrefix.size());
}

QString semaphoreNameOf(const QString& segmentName) {
  return siblingName(segmentName, kSemaphorePrefix);
}

QString segmentKeyFileOf(const QString& key) { return nativeNameOf(key); }

QString semaphoreKeyFileOf(const QString& key) {
  return semaphoreNameOf(nativeNameOf(key));
}

QString keyText(const char* key) {
  return key != nullptr ? QString::fromLatin1(key) : QString();
}

bool setChannelKey(QSharedMemory& memory, const QString& key) {
  setLegacyKey(memory, key);
  // Without a usable temporary directory Qt would make the key files in
  // the root folder.
  if (!keyFolderUsable(memory)) {
    clearKey(memory);
    return false;
  }
  return true;
}

bool setControlKey(QSharedMemory& control, const QString& key) {
  setLegacyKey(control, key + QLatin1String(kControlSuffix));
  return true;
}

bool claimChannelKey(QSharedMemory& memory, KeyUse use, ClaimMade& made) {
  // Both ends of a channel run as one user. A segment or lock that another
  // user made under this key is not the channel, and its maker could read
  // the stream, feed a false one or hold the lock for ever: refuse it here,
  // before Qt attaches to the one or waits on the other.
  if (claimKeyObjects(memory, use, made)) return true;
  clearKey(memory);
  return false;
}

bool temporaryFolderMissing() {
#if defined(_WIN32)
  const QString folder = QDir::tempPath();
#else
  const QString given = qEnvironmentVariable("TMPDIR");
  const QString folder = given.isEmpty() ? QStringLiteral("/tmp") : given;
#endif
  return !QFileInfo(folder).isDir();
}

}  // namespace tandry
