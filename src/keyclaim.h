// What one Create or Open has made under one segment's key so far, undone
// when the setup gives up: the key files and the lock that the claim made,
// and a segment that Qt's create made and could not attach.
//
// A claim lives inside the setup lock's scope, so that its undoing, too,
// happens while no other process sets the key up.
#ifndef TANDRY_KEYCLAIM_H
#define TANDRY_KEYCLAIM_H

#include <QtCore/QSharedMemory>

#include "keyobjects.h"

namespace tandry {

class KeyClaim {
 public:
  // `memory` is the handle whose key is claimed; it must have its key.
  explicit KeyClaim(QSharedMemory& memory) : memory_(memory) {}
  // Undoes what the claim made unless it was committed.
  ~KeyClaim();
  KeyClaim(const KeyClaim&) = delete;
  KeyClaim& operator=(const KeyClaim&) = delete;

  // Readies the key's files and lock (claimChannelKey). On failure the
  // handle is left without a key and nothing made is left behind.
  bool claim(KeyUse use);

  // Makes the segment, `size` bytes, and attaches the handle to it
  // read-write (createSegment). The key's lock stays nobody's own: the
  // channel's last user removes it.
  bool create(int size);
  // The errno that a failed create left, read before anything else ran.
  int createErrno() const { return createErrno_; }

  // Keeps everything: the lock that the claim made, if any (-1 if none),
  // becomes the caller's to remove.
  int commit();

  // The claim made the segment's key file itself, so no segment (a dead
  // process's leftover included) sits at its key.
  bool segmentIsNew() const { return made_.segmentFile; }

 private:
  QSharedMemory& memory_;
  bool claimed_ = false;
  bool committed_ = false;
  // What the claim made; its lock while that is still this claim's to
  // remove.
  ClaimMade made_;
  // Whether Qt's create ran, and the segment that sat at the key before it.
  bool createTried_ = false;
  bool created_ = false;
  int segmentBefore_ = -1;
  int createErrno_ = 0;
};

}  // namespace tandry

#endif  // TANDRY_KEYCLAIM_H
