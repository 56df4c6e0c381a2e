#include "rawring.h"

#include <QtCore/QSharedMemory>

namespace tandry_stream_test {

bool readRing(const std::string& key, std::string& bytes) {
  // Named as the library names the ring (src/sharedkey.cpp). The segment
  // already exists, so this handle never owns the key's lock and leaves it
  // alone when it goes.
  QSharedMemory memory;
  const QString text = QString::fromStdString(key);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  memory.setNativeKey(QSharedMemory::legacyNativeKey(text));
#else
  memory.setKey(text);
#endif
  if (!memory.attach(QSharedMemory::ReadOnly)) return false;
  bytes.assign(static_cast<const char*>(memory.constData()),
               static_cast<std::size_t>(memory.size()));
  memory.detach();
  return true;
}

}  // namespace tandry_stream_test
