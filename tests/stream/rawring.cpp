#include "rawring.h"

#include <QtCore/QSharedMemory>

namespace tandry_test {

namespace {
// Names a handle as the library names the ring (src/sharedkey.cpp).
void setRingKey(QSharedMemory& memory, const std::string& key) {
  const QString text = QString::fromStdString(key);
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  memory.setNativeKey(QSharedMemory::legacyNativeKey(text));
#else
  memory.setKey(text);
#endif
}
}  // namespace

bool readRing(const std::string& key, std::string& bytes) {
  // The segment already exists, so this handle never owns the key's lock
  // and leaves it alone when it goes.
  QSharedMemory memory;
  setRingKey(memory, key);
  if (!memory.attach(QSharedMemory::ReadOnly)) return false;
  bytes.assign(static_cast<const char*>(memory.constData()),
               static_cast<std::size_t>(memory.size()));
  memory.detach();
  return true;
}

struct LoneRingSegment::Impl {
  QSharedMemory memory;
  bool created = false;
};

LoneRingSegment::LoneRingSegment(const std::string& key, int size)
    : d(new Impl) {
  setRingKey(d->memory, key);
  d->created = d->memory.create(size, QSharedMemory::ReadWrite);
}

LoneRingSegment::~LoneRingSegment() { d->memory.detach(); }

bool LoneRingSegment::created() const { return d->created; }

}  // namespace tandry_test
