// A look at the System V objects behind a channel from outside the library:
// its segments and the semaphore that is its lock, their modes, owners and
// attachments, and the removal of what a test planted or a killed process
// left. The objects are found as the library's key backend names them
// (src/keynames.h); the look at each is this file's own.
#ifndef TANDRY_TESTS_SYSVIPC_H
#define TANDRY_TESTS_SYSVIPC_H

#include <string>

namespace tandry_test {

// False where channels are not System V objects (Windows); tests that look
// at attachments or at the semaphore skip there.
bool systemVAvailable();

// The files in the current temporary directory through which Qt names the
// segment and the semaphore of `key` (the key's bytes, as a host passes
// them).
std::string segmentKeyFile(const std::string& key);
std::string semaphoreKeyFile(const std::string& key);

struct IpcObject {
  bool exists = false;
  int id = -1;
  long systemKey = -1;  // the ftok value that ipcs prints
  unsigned mode = 0;    // permission bits, e.g. 0600
  long creator = -1;    // cuid
  long owner = -1;      // uid
  long attached = -1;   // segments only: processes attached
  int value = -1;       // semaphores only: 1 free, 0 held
  // Semaphores only: when the value was last set outright (semctl SETVAL,
  // as Qt does when it makes or takes over a semaphore), in seconds. Taking
  // and giving back the lock does not change it.
  long long setTime = -1;
  std::string error;  // why the object could not be looked at
};

// The segment or semaphore that a key file names right now.
IpcObject segmentObject(const std::string& keyFile);
IpcObject semaphoreObject(const std::string& keyFile);
// The same objects by id, for objects whose key files are gone.
bool segmentIdExists(int id);
bool semaphoreIdExists(int id);

// Removes an object by id (a test's clean-up of what it planted).
void removeSegment(int id);
void removeSemaphore(int id);

// "mode=0600 cuid=0 uid=0 nattch=1" and the like, for failure messages.
std::string describe(const IpcObject& object);

// The text of `ipcs -m -s`, or an empty string when it cannot be run.
std::string ipcsListing();
// True when the listing names `object`'s id in the section of its kind.
bool listingMentions(const std::string& listing, const IpcObject& object);

// Shorthands for the objects of channel `key`, -1 where there is none:
// the processes attached to its segment right now (a segment left by a
// killed process shows 0); the value of its lock, free 1 and taken 0
// (anything above 1 lets two holders in at once); the lock's id (a new id
// means the semaphore was removed and made again); its setTime; and the
// processes that wait to take it (held by another, as far as they know).
int segmentAttachCount(const std::string& key);
int semaphoreValue(const std::string& key);
int semaphoreId(const std::string& key);
long long semaphoreSetTime(const std::string& key);
int lockWaiters(const std::string& key);

// Removes the System V segments and semaphores that Qt's key files in the
// folder `dir` name, where nobody uses them any more: segments with no
// process attached, semaphores that nobody holds or waits for. Called once a
// test's processes have ended, so that nothing a killed process left behind
// outlives the folder; without its key file such an object can no longer be
// found, yet a later key file that reuses the inode names it again, and Qt's
// create then fails.
void removeLeftovers(const std::string& dir);

}  // namespace tandry_test

#endif  // TANDRY_TESTS_SYSVIPC_H
