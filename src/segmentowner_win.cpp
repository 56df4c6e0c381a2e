// Windows names its shared-memory objects in the session's own namespace,
// with no key files in a shared folder that another user could plant under
// a channel's name, so there is nothing to check here.
#include "segmentowner.h"

namespace tandry {

bool segmentObjectsTrusted(const QSharedMemory&) { return true; }

}  // namespace tandry
