#include "sharedkey.h"

namespace tandry {

QString keyText(const char* key) {
  return key != nullptr ? QString::fromLatin1(key) : QString();
}

void setChannelKey(QSharedMemory& memory, const QString& key) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  memory.setNativeKey(QSharedMemory::legacyNativeKey(key));
#else
  memory.setKey(key);
#endif
}

bool segmentExists(const QSharedMemory& memory, QSharedMemory& probe) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  const QNativeIpcKey native = memory.nativeIpcKey();
  if (native.nativeKey().isEmpty()) return false;
  probe.setNativeKey(native);
#else
  const QString native = memory.nativeKey();
  if (native.isEmpty()) return false;
  probe.setNativeKey(native);
#endif
  return probe.attach(QSharedMemory::ReadWrite);
}

}  // namespace tandry
