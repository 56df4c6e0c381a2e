// The status and control operations on single fields of the shared record.
#include "errorlog.h"
#include "ringcopy.h"
#include "tandryfileimp.h"

using tandry::loadField;
using tandry::storeField;

long long TandryFileImp::GetISOSize() {
  if (!m_data.lock()) return -1;
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetISOSize");
    m_data.unlock();
    return -1;
  }
  const long long size = rec->isoSize;
  m_data.unlock();
  return size;
}

bool TandryFileImp::SetISOSize(long long size) {
  if (!m_data.lock()) return false;
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::SetISOSize");
    m_data.unlock();
    return false;
  }
  rec->isoSize = size;
  return m_data.unlock();
}

int TandryFileImp::GetLeftSize() {
  if (!m_data.lock()) {
    LogError("TandryFileImp::GetLeftSize");
    return 0;
  }
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetLeftSize");
    m_data.unlock();
    return 0;
  }
  const int room =
      tandry::freeRoom(loadField(&rec->bufSize), loadField(&rec->dataLen));
  m_data.unlock();
  return room;
}

int TandryFileImp::GetLeftSizeNotLock() {
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetLeftSizeNotLock");
    return 0;
  }
  return tandry::freeRoom(loadField(&rec->bufSize), loadField(&rec->dataLen));
}

int TandryFileImp::GetLeftData() {
  if (!m_data.lock()) {
    LogError("TandryFileImp::GetLeftData");
    return 0;
  }
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::GetLeftData");
    m_data.unlock();
    return 0;
  }
  const int held = loadField(&rec->dataLen);
  m_data.unlock();
  return held;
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

int TandryFileImp::IsEnd() {
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::IsEnd");
    return 0;
  }
  return loadField(&rec->endFlag);
}
