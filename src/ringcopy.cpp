/*
 * Checks a ring's positions against its fill, and moves bytes out or in with at most two memcpy
 * calls, split where the ring ends. The copies check no bounds, so the record must pass
 * ringRecordValid first. Copying out advances readPos in the record, copying in only returns the
 * new writePos, and dataLen is left to the caller.
 */
#include "ringcopy.h"

#include <cstring>

namespace tandry {

bool ringRecordValid(const CmdBlock& record, std::int64_t segmentSize) {
  const std::int64_t size = record.bufSize;
  if (size < 1 || size > segmentSize) return false;
  if (record.readPos < 0 || record.readPos >= size) return false;
  if (record.writePos < 0 || record.writePos >= size) return false;
  if (record.dataLen < 0 || record.dataLen > size) return false;
  // With size 8, readPos 6 and dataLen 5, end is 11 % 8 = 3. The sum is 64-bit because two large
  // ints could overflow.
  const std::int64_t end =
      (static_cast<std::int64_t>(record.readPos) + record.dataLen) % size;
  return end == record.writePos;
}

int ringCopyOut(CmdBlock* record, const char* ring, char* dest, int count) {
  if (count == 0) return 0;
  const int readPos = record->readPos;
  const int bufSize = record->bufSize;
  if (record->writePos > readPos) {
    // The held bytes lie in one piece between the two positions.
    std::memcpy(dest, ring + readPos, static_cast<std::size_t>(count));
    record->readPos = (readPos + count) % bufSize;
    return count;
  }
  // Equal positions mean a full ring here, since count is at least 1.
  const int tail = bufSize - readPos;
  if (count <= tail) {
    std::memcpy(dest, ring + readPos, static_cast<std::size_t>(count));
    record->readPos = (readPos + count) % bufSize;
    return count;
  }
  std::memcpy(dest, ring + readPos, static_cast<std::size_t>(tail));
  std::memcpy(dest + tail, ring, static_cast<std::size_t>(count - tail));
  record->readPos = count - tail;
  return count;
}

int ringCopyIn(const CmdBlock& record, char* ring, const char* source,
               int count) {
  const int writePos = record.writePos;
  const int bufSize = record.bufSize;
  if (writePos < record.readPos) {
    // The free room lies in one piece between the two positions.
    std::memcpy(ring + writePos, source, static_cast<std::size_t>(count));
    return (writePos + count) % bufSize;
  }
  // Equal positions mean an empty ring here, since a full one has no room.
  const int tail = bufSize - writePos;
  if (count <= tail) {
    std::memcpy(ring + writePos, source, static_cast<std::size_t>(count));
    return (writePos + count) % bufSize;
  }
  // With bufSize 8, writePos 6 and count 5, two bytes go here, three at the start, and 3 is
  // returned.
  std::memcpy(ring + writePos, source, static_cast<std::size_t>(tail));
  std::memcpy(ring, source + tail, static_cast<std::size_t>(count - tail));
  return count - tail;
}

}  // namespace tandry
