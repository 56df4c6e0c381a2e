// The operating-system objects behind one shared-memory key: who made them,
// the key files that name them, and a look at them that takes no lock.
//
// On Unix Qt finds a segment through a key file in the temporary directory:
// the file's identity names a System V segment, and a second key file names
// the semaphore that serves as the handle's lock. The temporary directory is
// shared by every user, so another user can plant either object under a
// channel's key before the channel is made, with permissions open to all.
// A handle that attached to such a segment would hand the stream to that
// user or read a stream of that user's making, and a planted semaphore that
// its planter holds would make Qt's lock wait for ever. An object's System V
// key keeps only 16 bits of its key file's inode, so the key files of two
// channels can name one object, and another user who can guess the next
// inode can plant an object where a key file that does not exist yet will
// point.
#ifndef TANDRY_KEYOBJECTS_H
#define TANDRY_KEYOBJECTS_H

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

namespace tandry {

// True when `memory`'s key files would lie in the temporary directory and
// that directory exists and takes new files. Qt names the root folder
// instead when the temporary directory is missing.
bool keyFolderUsable(const QSharedMemory& memory);

// The setup lock's file for `memory`'s key, beside its key files; empty
// where the platform needs none.
QString setupLockFile(const QSharedMemory& memory);

enum class KeyUse {
  Create,  // makes whatever key file is missing
  Open,    // needs the segment's key file; makes the lock's if missing
};

// Readies `memory`'s key files before Qt's first attach or create, with the
// setup lock held: makes the missing ones (exclusive, following no link),
// and checks both files and the objects at their System V keys. False, and
// the files made here removed again, when any of them is another user's,
// when an object already sits at the key of a file made just now, or, for a
// creator, whose Qt takes the objects over, when another key file in the
// folder names the same object. A key with no lock yet gets one made here,
// free, whose id lands in `madeLock` (else -1): Qt's create takes it over,
// but Qt never removes a lock that it only opened, so until a create has
// run, or for ever after an Open, it is the caller's to remove.
bool claimKeyObjects(const QSharedMemory& memory, KeyUse use, int& madeLock);

// Removes the lock that claimKeyObjects made; -1 removes nothing.
void removeLockMadeByClaim(int id);

// Removes it, and its key file, once no segment is left at `memory`'s key:
// for the last user of a channel whose lock an Open made.
void removeLockOfEndedChannel(const QSharedMemory& memory, int id);

// True when every object that exists under `memory`'s key (both key files,
// the segment and the lock's semaphore) was made by, and belongs to, the
// process's effective user. Objects that do not exist count as trusted. Looks
// only; nothing is attached, locked or created.
bool segmentObjectsTrusted(const QSharedMemory& memory);

// Removes `memory`'s key files that name no object, with the setup lock
// held: what a failed setup made and nothing uses.
void dropUnusedKeyFiles(const QSharedMemory& memory);

// The id of the segment at `memory`'s key right now, or -1.
int segmentIdAt(const QSharedMemory& memory);

// Removes a segment at `memory`'s key that is not `before`, belongs to this
// user and has nobody attached: what Qt's create leaves behind when its
// attach fails after the segment was made.
void removeSegmentMadeSince(const QSharedMemory& memory, int before);

// How many attachments, across all processes, the segment under `memory`'s
// key has right now, or -1 when there is no such segment or the system does
// not tell. On Windows the count is that of the handles to the segment's
// mapping: Qt keeps one open for each attached handle, and the system
// closes a process's handles when it ends, however it ends.
int segmentAttachCount(const QSharedMemory& memory);

// The channel's lock as the library takes it: Qt's lock of the ring segment,
// which every host of the channel shares. On Linux the kernel gives a dead
// holder's semaphore back (Qt takes it with SEM_UNDO). On Windows a named
// mutex taken around Qt's lock reports its holder's death, and a second one,
// held while the holder may hold Qt's semaphore, says whether the dead
// holder's hold must be taken over (keyobjects_win.cpp).
class RingLock {
 public:
  explicit RingLock(QSharedMemory& ring) : ring_(ring) {}
  ~RingLock() { leave(); }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;

  // Opens what the lock needs for the channel under the ring's key right
  // now, once the ring is attached: from then on a holder's death is seen.
  void join();
  // Lets go of it, when the ring is detached.
  void leave();
  // Waits for the lock, as long as it takes; false when the system refuses.
  bool lock();
  bool unlock();

 private:
  QSharedMemory& ring_;
#if defined(_WIN32)
  bool takeOverDeadHold();

  void* guard_ = nullptr;      // taken around Qt's lock
  void* mark_ = nullptr;       // held while Qt's semaphore may be held
  void* semaphore_ = nullptr;  // Qt's semaphore, as a dead holder left it
  bool tookOver_ = false;      // the lock is held through semaphore_
#endif
};

// Looks whether the segment under `memory`'s key exists, without touching
// the key's lock: a handle that finds the lock missing makes it and owns it,
// and an owner removes it when it goes, even while a peer holds it. On
// success the probe keeps the segment attached until it is released or
// destroyed, so that the segment cannot vanish before the caller's own
// attach.
class SegmentProbe {
 public:
  SegmentProbe() = default;
  ~SegmentProbe() { release(); }
  SegmentProbe(const SegmentProbe&) = delete;
  SegmentProbe& operator=(const SegmentProbe&) = delete;

  bool attach(const QSharedMemory& memory);
  void release();

 private:
#if defined(_WIN32)
  // A handle with only the native key takes no lock on Windows, and the
  // system's objects end with their last handle.
  QSharedMemory handle_;
#else
  // The System V segment, attached directly: Qt's own handles take the lock
  // to attach on some versions.
  void* address_ = nullptr;
#endif
};

}  // namespace tandry

#endif  // TANDRY_KEYOBJECTS_H
