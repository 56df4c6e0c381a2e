#include "keyclaim.h"

#include <cerrno>

#include "keyobjects.h"

namespace tandry {

KeyClaim::~KeyClaim() {
  // A created segment stays attached to its handle: Qt removes it and its
  // key file with its last detach, and the channel's last user its lock.
  if (committed_ || !claimed_ || created_) return;
  memory_.detach();
  removeLockMadeByClaim(made_.lock);
  // Qt's create makes the segment before it attaches; an attach that fails
  // (no address space for the ring) leaves it behind, unused.
  if (createTried_) removeSegmentMadeSince(memory_, segmentBefore_);
  dropUnusedKeyFiles(memory_);
}

bool KeyClaim::claim(KeyUse use) {
  claimed_ = true;
  return claimChannelKey(memory_, use, made_);
}

bool KeyClaim::create(int size) {
  // Looked at right before the create, also behind a key file that the
  // claim made: a segment that another channel of this user has made at
  // the same System V key since the claim is the one the create then fails
  // on, and the undoing spares it.
  segmentBefore_ = segmentIdAt(memory_);
  createTried_ = true;
  errno = 0;
  created_ = createSegment(memory_, size);
  createErrno_ = created_ ? 0 : errno;
  return created_;
}

int KeyClaim::commit() {
  committed_ = true;
  return made_.lock;
}

}  // namespace tandry
