// Windows names its shared-memory objects in the session's own namespace,
// with no key files in a shared folder that another user could plant under
// a channel's name, so there is nothing to make or check here. What Windows
// adds is the ring lock's recovery from a holder that died holding it.
#include <windows.h>

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include "keyobjects.h"

namespace tandry {

namespace {

// How long a lock whose dead holder may have held Qt's semaphore waits for
// that semaphore before it takes the hold over. A holder that died just
// before its wait or just after its release left the semaphore free, and a
// living process holds it outside the guard only inside Qt's own create,
// attach or detach, for microseconds.
constexpr DWORD kDeadHoldGraceMs = 300;
// How long a look at the attach count waits for another process's look:
// past it the count is unknown (-1), as where the system does not tell.
constexpr DWORD kCountAskMs = 1000;

const wchar_t* wide(const QString& text) {
  return reinterpret_cast<const wchar_t*>(text.utf16());
}

// A name of the library's own beside the segment's, of fixed length
// whatever the key's: the system cuts long names.
QString companionName(const QString& segmentName, const char* role) {
  const QByteArray hash =
      QCryptographicHash::hash(segmentName.toUtf8(), QCryptographicHash::Sha1);
  return QLatin1String("tandry_") + QLatin1String(role) + QLatin1Char('_') +
         QString::fromLatin1(hash.toHex());
}

void closeHandle(void*& handle) {
  if (handle != nullptr) ::CloseHandle(static_cast<HANDLE>(handle));
  handle = nullptr;
}

// Waits for a mutex; true once this thread owns it, abandoned or not.
bool own(void* mutex, DWORD timeoutMs, bool* abandoned = nullptr) {
  const DWORD got =
      ::WaitForSingleObject(static_cast<HANDLE>(mutex), timeoutMs);
  if (abandoned != nullptr) *abandoned = got == WAIT_ABANDONED;
  return got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
}

void giveBack(void* mutex) { ::ReleaseMutex(static_cast<HANDLE>(mutex)); }

// The part of the kernel's basic information on an object that is read here,
// as NtQueryObject fills it in (PUBLIC_OBJECT_BASIC_INFORMATION).
struct ObjectBasicInformation {
  ULONG attributes;
  ACCESS_MASK grantedAccess;
  ULONG handleCount;
  ULONG pointerCount;
  ULONG reserved[10];
};
using QueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);

// The number of open handles to `object`, in every process, or -1.
int handleCount(HANDLE object) {
  static const QueryObject query =
      reinterpret_cast<QueryObject>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return -1;
  ObjectBasicInformation info;
  ZeroMemory(&info, sizeof(info));
  constexpr int kObjectBasicInformation = 0;
  if (query(object, kObjectBasicInformation, &info, sizeof(info), nullptr) != 0)
    return -1;
  return static_cast<int>(info.handleCount);
}

// Waits a moment for Qt's semaphore behind `segmentName`, whose last holder
// died, and returns a handle through which the caller now holds it: got
// within the moment, or still taken and so the dead holder's. Null when the
// semaphore cannot be opened or waited on. The caller owns the guard, and so
// is the only one to do this for that death.
HANDLE takeDeadHold(const QString& segmentName) {
  const QString name = semaphoreNameOf(segmentName);
  if (name.isEmpty()) return nullptr;
  const HANDLE semaphore =
      ::OpenSemaphoreW(SYNCHRONIZE | SEMAPHORE_MODIFY_STATE, FALSE, wide(name));
  if (semaphore == nullptr) return nullptr;
  const DWORD got = ::WaitForSingleObject(semaphore, kDeadHoldGraceMs);
  if (got == WAIT_OBJECT_0 || got == WAIT_TIMEOUT) return semaphore;
  ::CloseHandle(semaphore);
  return nullptr;
}

// Gives back the hold of a holder that died holding the lock of the channel
// under `memory`'s key, if one did and no locked call took it over yet: Qt's
// create and attach take that lock and would wait for it for ever.
void giveBackDeadHold(const QSharedMemory& memory) {
  const QString segment = nativeName(memory);
  if (segment.isEmpty()) return;
  const DWORD access = SYNCHRONIZE | MUTEX_MODIFY_STATE;
  void* guard =
      ::OpenMutexW(access, FALSE, wide(companionName(segment, "ringguard")));
  void* mark =
      ::OpenMutexW(access, FALSE, wide(companionName(segment, "ringmark")));
  if (guard != nullptr && mark != nullptr && own(guard, INFINITE)) {
    bool abandoned = false;
    if (own(mark, INFINITE, &abandoned)) {
      if (abandoned) {
        const HANDLE semaphore = takeDeadHold(segment);
        if (semaphore != nullptr) {
          ::ReleaseSemaphore(semaphore, 1, nullptr);
          ::CloseHandle(semaphore);
        }
      }
      giveBack(mark);
    }
    giveBack(guard);
  }
  closeHandle(mark);
  closeHandle(guard);
}

}  // namespace

long systemKeyOfFile(const QString&) { return -1; }

bool keyFolderUsable(const QSharedMemory&) { return true; }

QString setupLockFile(const QSharedMemory&) { return QString(); }

bool claimKeyObjects(const QSharedMemory& memory, KeyUse, ClaimMade& made) {
  made = ClaimMade();
  giveBackDeadHold(memory);
  return true;
}

void removeLockMadeByClaim(int) {}

void removeLockOfEndedChannel(const QSharedMemory&, int) {}

bool segmentObjectsTrusted(const QSharedMemory&) { return true; }

void dropUnusedKeyFiles(const QSharedMemory&) {}

int segmentIdAt(const QSharedMemory&) { return -1; }

int lockIdAt(const QSharedMemory&) { return -1; }

void removeSegmentMadeSince(const QSharedMemory&, int) {}

bool segmentExists(int) { return false; }

// A Windows lock is a named semaphore that lasts as long as a handle to it:
// Qt's create owns nothing that could go while a peer holds the channel.
bool createSegment(QSharedMemory& memory, int size) {
  return memory.create(size, QSharedMemory::ReadWrite);
}

KeyFilesAside::KeyFilesAside(const QSharedMemory&, const QSharedMemory&) {}
KeyFilesAside::~KeyFilesAside() {}

// A name lasts while any handle to its object is open: a process of the old
// channel keeps the key taken.
bool passKeyOn(const QSharedMemory&) { return false; }

// A child process starts without its parent's mappings.
void keepFromChildren(const QSharedMemory&) {}

// Every process of this library asks for the count with this mutex held,
// so that at most one handle opened to ask exists at a time, the asker's
// own, which it takes off. Without it each asking thread of each process
// added one: a host thread that polls the count would pass for a peer.
// Hosts of older builds ask without it, and their asking handles still
// count for a moment.
int segmentAttachCount(const QSharedMemory& memory) {
  const QString name = nativeName(memory);
  if (name.isEmpty()) return -1;
  const HANDLE asking =
      ::CreateMutexW(nullptr, FALSE, wide(companionName(name, "peercount")));
  if (asking == nullptr) return -1;
  int count = -1;
  // An asker never holds the mutex for more than two system calls; one
  // that is stopped in a debugger must not stop every peer with it.
  if (own(asking, kCountAskMs)) {
    const HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name));
    if (mapping != nullptr) {
      const int handles = handleCount(mapping);
      ::CloseHandle(mapping);
      count = handles > 0 ? handles - 1 : -1;
    }
    giveBack(asking);
  }
  ::CloseHandle(asking);
  return count;
}

// The lock's protocol, for every process of this library on the channel:
//   take the guard, take the mark, take Qt's lock;
//   give Qt's lock back, give the mark back, give the guard back.
// Windows tells the next owner of a mutex that its holder ended while owning
// it (WAIT_ABANDONED). A guard given up that way with the mark free means
// the dead holder never held Qt's semaphore or had given it back, and Qt's
// lock is taken as usual. An abandoned mark means it may still hold the
// semaphore, which then stays taken for ever: the next owner waits for it a
// moment and, if it does not come, takes the dead holder's hold over as its
// own, and gives it back through its own handle to the semaphore. Only the
// guard's owner does this, so the hold is taken over once. Qt's create and
// attach take the semaphore without the guard; before them claimKeyObjects
// gives a dead holder's hold back in the same way.
void RingLock::join() {
  leave();
  const QString segment = nativeName(ring_);
  if (segment.isEmpty()) return;
  guard_ =
      ::CreateMutexW(nullptr, FALSE, wide(companionName(segment, "ringguard")));
  mark_ =
      ::CreateMutexW(nullptr, FALSE, wide(companionName(segment, "ringmark")));
  if (guard_ == nullptr || mark_ == nullptr) leave();
}

void RingLock::leave() {
  closeHandle(semaphore_);
  closeHandle(mark_);
  closeHandle(guard_);
  tookOver_ = false;
}

bool RingLock::lock() {
  // Without its mutexes the lock is Qt's alone, as other builds take it.
  if (guard_ == nullptr) return ring_.lock();
  if (!own(guard_, INFINITE)) return false;
  bool markAbandoned = false;
  if (!own(mark_, INFINITE, &markAbandoned)) {
    giveBack(guard_);
    return false;
  }
  if (markAbandoned && takeOverDeadHold()) return true;
  if (ring_.lock()) return true;
  giveBack(mark_);
  giveBack(guard_);
  return false;
}

bool RingLock::takeOverDeadHold() {
  closeHandle(semaphore_);
  semaphore_ = takeDeadHold(nativeName(ring_));
  tookOver_ = semaphore_ != nullptr;
  return tookOver_;
}

bool RingLock::unlock() {
  if (guard_ == nullptr) return ring_.unlock();
  bool given;
  if (tookOver_) {
    given = ::ReleaseSemaphore(static_cast<HANDLE>(semaphore_), 1, nullptr) !=
            FALSE;
    closeHandle(semaphore_);
    tookOver_ = false;
  } else {
    given = ring_.unlock();
  }
  giveBack(mark_);
  giveBack(guard_);
  return given;
}

// A look, with nothing held after it: a second handle to the mapping would
// count as a second peer while the caller attaches. A segment that goes
// before the caller's attach only makes that attach fail, since Windows
// removes the lock with the last handle to it whoever made it.
bool SegmentProbe::attach(const QSharedMemory& memory) {
  const QString name = nativeName(memory);
  if (name.isEmpty()) return false;
  const HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, wide(name));
  if (mapping == nullptr) return false;
  ::CloseHandle(mapping);
  return true;
}

void SegmentProbe::release() {}

}  // namespace tandry
