// Windows names its shared-memory objects in the session's own namespace,
// with no key files in a shared folder that another user could plant under
// a channel's name, so there is nothing to make or check here.
#include "keyobjects.h"

namespace tandry {

bool keyFolderUsable(const QSharedMemory&) { return true; }

QString setupLockFile(const QSharedMemory&) { return QString(); }

bool claimKeyObjects(const QSharedMemory&, KeyUse, int& madeLock) {
  madeLock = -1;
  return true;
}

void removeLockMadeByClaim(int) {}

void removeLockOfEndedChannel(const QSharedMemory&, int) {}

bool segmentObjectsTrusted(const QSharedMemory&) { return true; }

void dropUnusedKeyFiles(const QSharedMemory&) {}

int segmentIdAt(const QSharedMemory&) { return -1; }

void removeSegmentMadeSince(const QSharedMemory&, int) {}

int segmentAttachCount(const QSharedMemory&) { return -1; }

bool SegmentProbe::attach(const QSharedMemory& memory) {
  release();
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  const QNativeIpcKey native = memory.nativeIpcKey();
  if (native.nativeKey().isEmpty()) return false;
  handle_.setNativeKey(native);
#else
  const QString native = memory.nativeKey();
  if (native.isEmpty()) return false;
  handle_.setNativeKey(native);
#endif
  return handle_.attach(QSharedMemory::ReadWrite);
}

void SegmentProbe::release() { handle_.detach(); }

}  // namespace tandry
