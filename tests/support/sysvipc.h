// A look at the System V objects behind a channel from outside the library:
// how many processes are attached to a segment, and the value of the
// semaphore that is the channel's lock. Qt 5.15 and 6.4 name both through a
// file in the temporary directory, "qipc_sharedmemory_" or "qipc_systemsem_"
// followed by the key's letters and the SHA-1 of the key, and find the
// object with ftok(file, 'Q').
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

// Processes attached to the segment of `key` right now, or -1 when there is
// no such segment. A segment left by a killed process shows 0.
int segmentAttachCount(const std::string& key);

// The value of the semaphore that locks `key`, or -1 when there is none.
// Free is 1, taken is 0; anything above 1 lets two holders in at once.
int semaphoreValue(const std::string& key);

// The System V id of that semaphore, or -1; a new id means the semaphore
// was removed and made again.
int semaphoreId(const std::string& key);

// When the semaphore's value was last set outright (semctl SETVAL, as Qt
// does when it makes or takes over a semaphore), in seconds; -1 when there
// is no semaphore. Taking and giving back the lock does not change it.
long long semaphoreSetTime(const std::string& key);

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
