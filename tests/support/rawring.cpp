#include "rawring.h"

#include <QtCore/QSharedMemory>

#include "librarykey.h"

namespace tandry_test {

bool readRing(const std::string& key, std::string& bytes) {
  // The segment already exists, so this handle never owns the key's lock
  // and leaves it alone when it goes.
  QSharedMemory memory;
  setLibraryKey(memory, QString::fromStdString(key));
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
  setLibraryKey(d->memory, QString::fromStdString(key));
  d->created = d->memory.create(size, QSharedMemory::ReadWrite);
}

LoneRingSegment::~LoneRingSegment() { d->memory.detach(); }

bool LoneRingSegment::created() const { return d->created; }

}  // namespace tandry_test
