// The status and control operations on single fields of the shared record.
#include "errorlog.h"
#include "recordwake.h"
#include "ringcopy.h"
#include "tandryfileimp.h"

using tandry::loadField;
using tandry::storeField;

long long TandryFileImp::GetISOSize() {
  RingLocker lock(*this);
  if (!lock.held()) return -1;
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetISOSize");
    return -1;
  }
  // The value is copied out before the locker's destructor gives the lock back, so the read stays
  // under the lock.
  return rec->isoSize;
}

bool TandryFileImp::SetISOSize(long long size) {
  RingLocker lock(*this);
  if (!lock.held()) return false;
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::SetISOSize");
    return false;
  }
  rec->isoSize = size;
  // False here can also mean that the unlock failed after the size was already stored.
  return lock.release();
}

// A failure returns 0, just as a full ring does, so WriteBuf looks at record() itself before it
// goes on waiting.
int TandryFileImp::GetLeftSize() {
  RingLocker lock(*this);
  if (!lock.held()) {
    LogError("TandryFileImp::GetLeftSize");
    return 0;
  }
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetLeftSize");
    return 0;
  }
  return tandry::freeRoom(loadField(&rec->bufSize), loadField(&rec->dataLen));
}

int TandryFileImp::GetLeftSizeNotLock() {
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetLeftSizeNotLock");
    return 0;
  }
  return tandry::freeRoom(loadField(&rec->bufSize), loadField(&rec->dataLen));
}

// Here too 0 stands for both an empty ring and a failure; a waiting ReadBuf tells a missing record
// apart by calling record().
int TandryFileImp::GetLeftData() {
  RingLocker lock(*this);
  if (!lock.held()) {
    LogError("TandryFileImp::GetLeftData");
    return 0;
  }
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetLeftData");
    return 0;
  }
  return loadField(&rec->dataLen);
}

int TandryFileImp::GetLeftDataNotLock() {
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetLeftDataNotLock");
    return 0;
  }
  return loadField(&rec->dataLen);
}

int TandryFileImp::Stop() {
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::Stop");
    return 0;
  }
  storeField(&rec->stopFlag, 1);
  // A peer that waits for the stop, or for a confirmation that comes with
  // it, looks at once.
  tandry::wakeRecordWaiters(&rec->stopFlag);
  return 1;
}

int TandryFileImp::IsStoped() {
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::IsStoped");
    return 0;
  }
  return loadField(&rec->stopFlag);
}

// The mark does not mean that the ring is empty: with 300 bytes held, a ReadBuf of 1000 still
// delivers those 300.
int TandryFileImp::IsEnd() {
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::IsEnd");
    return 0;
  }
  return loadField(&rec->endFlag);
}
