// The two byte moves between a caller's buffer and the ring, and the check
// that a snapshot of the control record describes a ring that really fits in
// its segment. They touch no shared-memory handle, so the fuzzer runs them on
// ordinary heap buffers.
#ifndef TANDRY_RINGCOPY_H
#define TANDRY_RINGCOPY_H

#include <cstdint>

#include "cmdblock.h"

namespace tandry {

// True when the ring fields of `record` are consistent with one another and
// with a ring segment of `segmentSize` bytes: 1 <= bufSize <= segmentSize,
// both positions inside the ring, 0 <= dataLen <= bufSize, and writePos equal
// to (readPos + dataLen) modulo bufSize. Only such a record may drive a copy.
bool ringRecordValid(const CmdBlock& record, std::int64_t segmentSize);

// Copies `count` held bytes out of the ring starting at readPos into `dest`,
// in one or two pieces, and advances readPos. Returns the count. The caller
// guarantees 0 <= count <= dataLen of a valid record.
int ringCopyOut(CmdBlock* record, const char* ring, char* dest, int count);

// Copies `count` bytes from `source` into the free room starting at
// writePos, in one or two pieces, and returns the new writePos (which the
// caller stores). The caller guarantees 1 <= count <= bufSize - dataLen of a
// valid record.
int ringCopyIn(const CmdBlock& record, char* ring, const char* source,
               int count);

// Reads the ring fields and the end mark of the shared record once. Every
// decision of a pass that moves bytes is taken on this copy, so a peer that
// writes the record without the lock cannot change a value between its
// check and its use. The image size and the stop mark are not read.
inline CmdBlock ringSnapshot(const CmdBlock* rec) {
  CmdBlock copy;
  copy.padding = 0;
  copy.endFlag = loadField(&rec->endFlag);
  copy.readPos = loadField(&rec->readPos);
  copy.writePos = loadField(&rec->writePos);
  copy.bufSize = loadField(&rec->bufSize);
  copy.dataLen = loadField(&rec->dataLen);
  return copy;
}

// Free room of a ring, formed in 64 bits so that a damaged record gives a
// wrong number rather than a signed overflow.
inline int freeRoom(std::int32_t bufSize, std::int32_t dataLen) {
  return static_cast<int>(static_cast<std::uint32_t>(
      static_cast<std::int64_t>(bufSize) - static_cast<std::int64_t>(dataLen)));
}

}  // namespace tandry

#endif  // TANDRY_RINGCOPY_H
