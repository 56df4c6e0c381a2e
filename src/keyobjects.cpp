// What the key backends of both platforms share: Qt's spelling of the
// names of a key's objects, and the length those names may have.
#include "keyobjects.h"

namespace tandry {

namespace {

constexpr int kPrefixLength = sizeof(kSegmentPrefix) - 1;
// The control segment's key adds "_cmd", whose three letters count.
constexpr int kControlLetters = sizeof(kControlSuffix) - 2;
// The longest file name; on Windows the length at which the system cuts
// the names of the ring and of the control segment to one and the same.
constexpr int kMaxNameLength = 255;

// The file name part of a native name.
QString baseName(const QString& native) {
  return native.mid(native.lastIndexOf(QLatin1Char('/')) + 1);
}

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

int keyNameLetters(const QString& key) {
  const QString name = baseName(nativeNameOf(key));
  if (name.isEmpty()) return 0;
  return static_cast<int>(name.size()) - kPrefixLength - kKeyHashDigits;
}

int maxKeyNameLetters() {
  return kMaxNameLength - kPrefixLength - kControlLetters - kKeyHashDigits;
}

bool nameTooLong(const QSharedMemory& memory) {
  return baseName(nativeName(memory)).size() > kMaxNameLength;
}

}  // namespace tandry
