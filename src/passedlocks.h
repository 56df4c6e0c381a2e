// The locks of a channel whose key was passed on (passKeyOn, keyobjects.h).
// Its processes keep taking the two semaphores of its locks by the ids they
// joined, while the key's lock files name the new channel's. So that the
// semaphores never outlive those processes unnamed, each lock file is put
// aside under a name of its own beside the key's files, which keeps its
// inode, and so the System V key of its semaphore:
//
//   tandry_passed_<segment id>_<semaphore id>_<hash of the key file's name>
//
// The segment is the one that the lock serves (the ring's or the record's):
// everyone who may still take the lock holds it, and the system removes it,
// marked for removal at the hand-over, once the last of them has gone,
// however it went. A sweep then removes the semaphore and the file. A mark
// beside them, "tandry_passed_<hash>", tells the key's Creates that there
// may be some to sweep. On Windows, where nothing outlives its last handle,
// there is nothing to put aside or sweep.
#ifndef TANDRY_PASSEDLOCKS_H
#define TANDRY_PASSEDLOCKS_H

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

namespace tandry {

// What a sweep removed.
struct SweptLocks {
  int semaphores = 0;
  int files = 0;
};

#if defined(_WIN32)
inline void sweepPassedLocks(const QSharedMemory&, const QSharedMemory&, bool,
                             SweptLocks* = nullptr) {}
#else
// Puts the lock file `lockFile` of the segment `segment` aside, with the
// setup lock held, when it names a semaphore of this user's; removes it
// otherwise, or when the folder refuses the new name (the semaphore then
// stays unnamed, as a killed process's objects do).
void putLockAside(const QString& lockFile, int segment);

// Removes the locks put aside for the keys of `ring` and `control` whose
// segments have gone: each semaphore only where it is this user's and still
// the one put aside, and each file only where it is this user's regular
// file with one name. A key that has had none aside costs a look at one
// file, the mark that a hand-over leaves beside them, which goes with the
// last of them where `setupHeld` (the key's setup lock is held). Counts
// what went in `swept`, if given.
void sweepPassedLocks(const QSharedMemory& ring, const QSharedMemory& control,
                      bool setupHeld, SweptLocks* swept = nullptr);

// The same for every key in the folder `folder`. It takes no setup lock:
// nobody takes a lock whose segment has gone, and only sweeps look at a
// name put aside.
void sweepAllPassedLocks(const QString& folder);
#endif

}  // namespace tandry

#endif  // TANDRY_PASSEDLOCKS_H
