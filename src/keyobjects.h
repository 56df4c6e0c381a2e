// The key backend: the operating-system objects behind one shared-memory
// key. Their names are keynames.h's; this header is what each platform
// implements its own way, keyobjects_posix.cpp (the System V side, its
// calls made through systemcalls.h) and keyobjects_win.cpp, beside the few
// steps both share (keyobjects.cpp). By role:
//   - the setup's reason for a refusal;
//   - the probe: a handle's key given and its folder looked at;
//   - the claim of a key's files and objects, and whether they are trusted;
//   - a key passed on to a new channel while the old one is still held;
//   - the segment made, looked up and kept from children;
//   - the attach count;
//   - the ring lock, and a look at a segment that leaves the lock alone.
// The channel listing reads the same objects (channellist_*.cpp).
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
#include <cstdint>

#include "keynames.h"

namespace tandry {

// The setup's reason for a refusal.

// The system's reason for the first refusal that the setup of a key met on
// this thread since clearSetupError: an errno value on POSIX, a GetLastError
// code on Windows, 0 when none was noted. The undoing that follows a refusal
// makes calls of its own and overwrites errno, so each refusal notes its
// reason here, at the call that failed, and Create and Open hand it on.
void clearSetupError();
// Keeps `code` unless a reason is kept already; 0 keeps nothing.
void noteSetupError(std::uint32_t code);
std::uint32_t setupError();

// The probe: a handle's key, and the folder of its key files.

// Gives `memory` the key `key` in the form Qt 5.15 and 6.4 use (System V on
// Unix), also on Qt versions whose default key type differs, for a key that
// keycheck.h has passed. Touches no file. False, and `memory` left without
// a key so that its attach and create fail at once, when the temporary
// directory is missing or refuses new files (or the key is empty).
bool setChannelKey(QSharedMemory& memory, const QString& key);
// Gives `control` the key of the control segment of the channel `key`,
// whose ring's key setChannelKey has just given: its files lie in the
// folder that that call checked, so it is not looked at again. Always true.
bool setControlKey(QSharedMemory& control, const QString& key);

// The System V key that Qt derives from the key file `file` (ftok), or -1
// when there is no such file or no System V.
long systemKeyOfFile(const QString& file);

// True when `memory`'s key files would lie in the temporary directory and
// that directory exists and takes new files. Qt names the root folder
// instead when the temporary directory is missing.
bool keyFolderUsable(const QSharedMemory& memory);

// True when the temporary folder, where every key's files are made and
// found, does not exist or is not a folder: as TMPDIR names it on Unix,
// where Qt then names no folder at all, and as Qt names it on Windows. No
// channel can be made or found then. A key file that is missing tells
// nothing of the kind: a key being passed on puts its files aside for a
// moment.
bool temporaryFolderMissing();

// The setup lock's file for `memory`'s key, beside its key files; empty
// where the platform needs none.
QString setupLockFile(const QSharedMemory& memory);

// The claim, and the trust in what it found.

enum class KeyUse {
  Create,  // makes whatever key file is missing
  Open,    // needs the segment's key file; makes the lock's if missing
};

// What claimKeyObjects made for a key.
struct ClaimMade {
  // The lock made for a key that had none, or -1 (see claimKeyObjects).
  int lock = -1;
  // The segment's key file was made by the claim, with no object at its
  // key: no segment, a leftover included, can be there yet.
  bool segmentFile = false;
};

// Readies `memory`'s key files before Qt's first attach or create, with the
// setup lock held: makes the missing ones (exclusive, following no link),
// and checks both files and the objects at their System V keys. False, and
// the files made here removed again, when any of them is another user's,
// when an object already sits at the key of a file made just now, or, for a
// creator, whose Qt takes the objects over, when another key file in the
// folder names the same object. A key with no lock yet gets one made here,
// free, whose id lands in `made.lock`: Qt never removes a lock that it only
// opened, and no handle owns one (createSegment), so it is the caller's to
// remove.
bool claimKeyObjects(const QSharedMemory& memory, KeyUse use, ClaimMade& made);

// claimKeyObjects, and on failure `memory` left without a key, so that Qt
// attaches to no object that belongs to another user or another key.
bool claimChannelKey(QSharedMemory& memory, KeyUse use, ClaimMade& made);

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

// A key passed on.

// Passes `memory`'s key on from the channel whose objects sit at it now, so
// that a new channel can be made under the key while processes of the old
// one still hold it: the segment there is marked for removal (the processes
// attached keep it until they detach, and it no longer sits at any key) and
// the key files of the segment and of its lock leave their names, so that
// the next claim makes new ones, whose System V keys name new objects. The
// old lock's semaphore stays for the processes that still take it, its file
// put aside until they have gone (passedlocks.h). With the setup lock
// held; false, with nothing changed, when the segment is not this user's.
// On Windows, where a name lasts as long as a handle to it, always false.
bool passKeyOn(const QSharedMemory& memory);

// Moves the key files of `ring`'s and `control`'s keys aside while it lives
// and puts them back when it ends, with the setup lock held. A handle of a
// channel whose key has been passed on lets go inside it: Qt removes by name
// what it takes for its own (a segment's key file at its last detach, the
// files of a lock that a handle of another build made), and those names are
// the new channel's now. On Windows, which has no key files, it does
// nothing.
class KeyFilesAside {
 public:
  KeyFilesAside(const QSharedMemory& ring, const QSharedMemory& control);
  ~KeyFilesAside();
  KeyFilesAside(const KeyFilesAside&) = delete;
  KeyFilesAside& operator=(const KeyFilesAside&) = delete;

 private:
  static constexpr int kFiles = 4;
  QString from_[kFiles];  // a key file's name, or empty
  QString to_[kFiles];    // where it waits meanwhile
};

// The segment.

// The id of the segment at `memory`'s key right now, or -1.
int segmentIdAt(const QSharedMemory& memory);

// The id of the semaphore that `memory`'s lock key file names right now, if
// it is this user's, or -1.
int lockIdAt(const QSharedMemory& memory);

// True while the segment `id` exists, attached by some process or not yet
// removed; false for -1.
bool segmentExists(int id);

// Makes the segment of `memory`'s claimed key, `size` bytes, and attaches
// `memory` to it read-write. On Unix the segment is made here and Qt only
// attaches, as every other handle of the channel does: Qt's create would
// make its handle the owner of the key's lock, and Qt removes a lock with
// its owner's handle even while other processes still hold the channel.
// Each of those then makes a lock anew by name, outside the setup lock, at
// a key file that nobody checked, where a leftover semaphore, held or not,
// may sit at its System V key. So no handle owns a lock, and the channel's
// last user removes it. The lock is set free first, as Qt's create does.
// False with errno set, and nothing made left behind, when the system
// refuses. On Windows it is Qt's create.
bool createSegment(QSharedMemory& memory, int size);

// Removes a segment at `memory`'s key that is not `before`, belongs to this
// user and has nobody attached: what Qt's create leaves behind when its
// attach fails after the segment was made.
void removeSegmentMadeSince(const QSharedMemory& memory, int before);

// Keeps `memory`'s mapping of its segment out of the children that this
// process forks (Linux): a child holds its parent's mappings until it execs
// or ends, and the segment's attach count would take it for a peer. A child
// that touches such a mapping faults. Does nothing where the system has no
// such mark, or on Windows, whose children inherit no mappings.
void keepFromChildren(const QSharedMemory& memory);

// The attach count.

// How many attachments, across all processes, the segment under `memory`'s
// key has right now, or -1 when there is no such segment or the system does
// not tell. On Windows the count is that of the handles to the segment's
// mapping: Qt keeps one open for each attached handle, and the system
// closes a process's handles when it ends, however it ends. Asking opens one
// more for a moment, which the asker takes off; the askers of all processes
// take turns, so that no asker counts another's (keyobjects_win.cpp).
int segmentAttachCount(const QSharedMemory& memory);

// The ring lock, and a look that leaves it alone.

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
// attach. On Windows it only looks: there a lock has no owner, and a
// handle held meanwhile would count as a peer.
class SegmentProbe {
 public:
  SegmentProbe() = default;
  ~SegmentProbe() { release(); }
  SegmentProbe(const SegmentProbe&) = delete;
  SegmentProbe& operator=(const SegmentProbe&) = delete;

  bool attach(const QSharedMemory& memory);
  void release();

 private:
#if !defined(_WIN32)
  // The System V segment, attached directly: Qt's own handles take the lock
  // to attach on some versions.
  void* address_ = nullptr;
#endif
};

}  // namespace tandry

#endif  // TANDRY_KEYOBJECTS_H
