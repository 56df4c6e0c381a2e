#include "sharedkey.h"

#include "keyobjects.h"

namespace tandry {

QString keyText(const char* key) {
  return key != nullptr ? QString::fromLatin1(key) : QString();
}

namespace {

void applyKey(QSharedMemory& memory, const QString& key) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  memory.setNativeKey(QSharedMemory::legacyNativeKey(key));
#else
  memory.setKey(key);
#endif
}

// A handle without a key: every later attach or create fails at once, before
// Qt looks up any segment or semaphore.
void clearKey(QSharedMemory& memory) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  memory.setNativeKey(QNativeIpcKey());
#else
  memory.setNativeKey(QString());
#endif
}

// Qt names a segment in the system after the key's letters. A name longer
// than a file name may be fails on Linux; on Windows the system cuts the
// names of the ring and of the control segment to one and the same object,
// which would lay the record over the stream. Such keys are refused alike
// everywhere.
bool systemNameTooLong(const QSharedMemory& memory) {
  constexpr int kMaxNameLength = 255;
  const QString native = memory.nativeKey();
  const auto slash = native.lastIndexOf(QLatin1Char('/'));
  return native.size() - (slash + 1) > kMaxNameLength;
}

}  // namespace

void setChannelKey(QSharedMemory& memory, const QString& key) {
  applyKey(memory, key);
  if (systemNameTooLong(memory)) {
    clearKey(memory);
    return;
  }
  // Both ends of a channel run as one user. A segment or lock that another
  // user made under this key is not the channel, and its maker could read
  // the stream, feed a false one or hold the lock for ever: refuse it here,
  // before Qt attaches to the one or waits on the other.
  if (!segmentObjectsTrusted(memory)) clearKey(memory);
}

}  // namespace tandry
