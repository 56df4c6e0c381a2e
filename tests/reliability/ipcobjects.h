// A look at the System V objects behind a channel's key from outside the
// library: the segments and the lock's semaphore that Qt finds through key
// files in the temporary directory. The reliability tests use it to show
// modes and owners, to plant objects of their own and to prove that nothing
// of a channel is left behind.
#ifndef TANDRY_TESTS_IPCINSPECT_H
#define TANDRY_TESTS_IPCINSPECT_H

#include <string>

// The key files of a key: segmentKeyFile and semaphoreKeyFile.
#include "sysvipc.h"

namespace tandry_test {

struct IpcObject {
  bool exists = false;
  int id = -1;
  long systemKey = -1;  // the ftok value that ipcs prints
  unsigned mode = 0;    // permission bits, e.g. 0600
  long creator = -1;    // cuid
  long owner = -1;      // uid
  long attached = -1;   // segments only: processes attached
  int value = -1;       // semaphores only: 1 free, 0 held
  std::string error;    // why the object could not be looked at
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

}  // namespace tandry_test

#endif  // TANDRY_TESTS_IPCINSPECT_H
