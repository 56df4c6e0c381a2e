// Windows names a channel's objects in the session's namespace and makes
// them atomically with their name: no key files to make and check first,
// and no second process that could reset a lock by creating beside it.
#include "setuplock.h"

namespace tandry {

SetupLock::SetupLock(const QSharedMemory&) : held_(true) {}

SetupLock::~SetupLock() = default;

}  // namespace tandry
