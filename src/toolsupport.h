// What the tandry command needs beyond the public interface. This header is
// not installed: hosts rely on tandry.h alone, and nothing here is promised
// to them.
#ifndef TANDRY_TOOLSUPPORT_H
#define TANDRY_TOOLSUPPORT_H

#include "tandry.h"

// How many attachments the channel's ring segment has across all processes,
// this object's included: 1 means that every peer is gone. -1 when the
// object holds no channel or the platform cannot tell.
TANDRY_EXPORT int tandryRingAttachCount(ITandryFile* file);

// The longest key, in bytes, that Create and Open never refuse for its
// length on any platform. A longer key may fail as too long for the system.
TANDRY_EXPORT int tandryMaxKeyLength();

#endif  // TANDRY_TOOLSUPPORT_H
