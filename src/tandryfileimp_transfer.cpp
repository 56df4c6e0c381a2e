// Moving the stream's bytes into and out of the ring, with the waiting rule:
// test, release the lock, pause 20 ms, test again.
#include "errorlog.h"
#include "ringcopy.h"
#include "tandryfileimp.h"

using tandry::loadField;
using tandry::ringSnapshot;
using tandry::storeField;

int TandryFileImp::ReadRing(CmdBlock* rec, const char* ring, char* dest,
                            int count) {
  return tandry::ringCopyOut(rec, ring, dest, count);
}

int TandryFileImp::WriteBuf(const char* data, int count, int wait) {
  if (count < 1) return 0;
  int remaining = count;
  int total = 0;
  const char* source = data;
  for (;;) {
    if (GetLeftSize() < 1) {
      if (wait == 0) return total;
      // Without a control record neither room nor a stop can ever be seen.
      if (record() == nullptr) return -1;
      if (IsStoped() != 0) return -1;
      m_thread.SleepMs(kPauseMs);
      continue;
    }
    if (IsStoped() != 0) return total;
    RingLocker lock(*this);
    if (!lock.held()) return -1;
    CmdBlock* rec = record();
    char* ring = static_cast<char*>(m_data.data());
    if (rec == nullptr || ring == nullptr) {
      lock.release();
      LogError("TandryFileImp::WriteBuf");
      return -1;
    }
    const CmdBlock now = ringSnapshot(rec);
    const int room = tandry::freeRoom(now.bufSize, now.dataLen);
    // This pass moves bytes when everything fits, or when a waiting call
    // hands the part that fits to an inner call. Only such a pass needs a
    // record that describes a real ring, and a source.
    const bool moves = room >= remaining || (wait != 0 && room > 0);
    if (moves && !tandry::ringRecordValid(now, m_data.size())) {
      lock.release();
      LogError("TandryFileImp::WriteBuf");
      return -1;
    }
    if (moves && source == nullptr) return -1;
    if (room >= remaining) {
      const int newWritePos = tandry::ringCopyIn(now, ring, source, remaining);
      storeField(&rec->dataLen, now.dataLen + remaining);
      storeField(&rec->writePos, newWritePos);
      total += remaining;
      return total;
    }
    // Never held across the inner call or the pause.
    lock.release();
    if (wait == 0) return -1;
    if (room > 0) {
      // Write the part that fits; the rest follows in later passes. (The
      // room of a valid record is never negative; a damaged one's may be.)
      const int written = WriteBuf(source, room, wait);
      // Stop here rather than write later pieces behind a gap: what went in
      // stays a prefix of the source.
      if (written == -1) return -1;
      total += written;
      source += room;
      remaining -= room;
    }
    m_thread.SleepMs(kPauseMs);
  }
}

int TandryFileImp::ReadBuf(char* data, int count, int wait) {
  if (count < 0) return 0;
  bool ringMissingBefore = false;
  for (;;) {
    if (GetLeftData() < 1) {
      if (wait == 0) return 0;
      // Without a control record neither bytes nor a stop can ever be seen.
      if (record() == nullptr) return -1;
      if (IsStoped() != 0) return -1;
      m_thread.SleepMs(kPauseMs);
      continue;
    }
    RingLocker lock(*this);
    if (!lock.held()) return -1;
    CmdBlock* rec = record();
    const char* ring = static_cast<const char*>(m_data.data());
    if (ring == nullptr) {
      lock.release();
      LogError("TandryFileImp::ReadBuf");
      // One more pass may find the ring; a second absence in a row will not.
      if (ringMissingBefore) return -1;
      ringMissingBefore = true;
      continue;
    }
    ringMissingBefore = false;
    if (rec == nullptr) {
      lock.release();
      LogError("TandryFileImp::ReadBuf");
      return -1;
    }
    CmdBlock now = ringSnapshot(rec);
    int take;
    if (now.dataLen >= count) {
      take = count;
    } else if (now.endFlag == 1) {
      take = now.dataLen;  // the short read at the end of the stream
    } else {
      lock.release();  // never held across the pause
      if (wait == 0) return 0;
      if (IsStoped() != 0) return -1;
      m_thread.SleepMs(kPauseMs);
      continue;
    }
    if (take == 0) return 0;  // a read of 0 bytes, or nothing left at the end
    // Only a pass that moves bytes needs a record that describes a real
    // ring, and a destination.
    if (!tandry::ringRecordValid(now, m_data.size())) {
      lock.release();
      LogError("TandryFileImp::ReadBuf");
      return -1;
    }
    if (data == nullptr) return -1;
    const int moved = ReadRing(&now, ring, data, take);
    storeField(&rec->readPos, now.readPos);
    storeField(&rec->dataLen, now.dataLen - take);
    return moved;
  }
}
