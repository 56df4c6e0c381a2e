// Who made the operating-system objects behind one shared-memory key.
//
// On Unix Qt finds a segment through a key file in the temporary directory:
// the file's identity names a System V segment, and a second key file names
// the semaphore that serves as the handle's lock. The temporary directory is
// shared by every user, so another user can plant either object under a
// channel's key before the channel is made, with permissions open to all.
// A handle that attached to such a segment would hand the stream to that
// user or read a stream of that user's making, and a planted semaphore that
// its planter holds would make Qt's lock wait for ever.
#ifndef TANDRY_SEGMENTOWNER_H
#define TANDRY_SEGMENTOWNER_H

#include <QtCore/QSharedMemory>

namespace tandry {

// True when every object that exists under `memory`'s key (both key files,
// the segment and the lock's semaphore) was made by, and belongs to, the
// process's effective user. Objects that do not exist count as trusted. Looks
// only; nothing is attached, locked or created.
bool segmentObjectsTrusted(const QSharedMemory& memory);

}  // namespace tandry

#endif  // TANDRY_SEGMENTOWNER_H
