// Construction, channel setup (Create, Open), the end mark and the teardown.
#include "tandryfileimp.h"

#include <cstring>

#include "errorlog.h"
#include "keyobjects.h"
#include "sharedkey.h"

TandryFileImp::TandryFileImp()
    : m_data(nullptr), m_cmd(nullptr), m_thread(nullptr), m_opened(0) {}

TandryFileImp::~TandryFileImp() {
  if (m_opened != 0) Flush();
  m_data.detach();
  m_cmd.detach();
}

CmdBlock* TandryFileImp::record() {
  return static_cast<CmdBlock*>(m_cmd.data());
}

int TandryFileImp::Create(const char* key, int size) {
  // An object that already holds segments (a second Create, or a Create
  // after an Open) would have Qt's create reset the lock of the channel it
  // holds: it fails instead, as for a key in use.
  bool ringInUse = m_data.isAttached() || m_cmd.isAttached();
  const QString text = tandry::keyText(key);
  tandry::setChannelKey(m_data, text);
  if (!ringInUse) {
    // A segment left behind by a process that ended without detaching goes
    // away with this object's detach, which is then the last one.
    if (m_data.attach(QSharedMemory::ReadWrite)) m_data.detach();
    // A second attach that succeeds means a live process holds the ring.
    // Qt's create would then reset the key's lock under that process's
    // feet, so this is where Create gives up.
    if (m_data.attach(QSharedMemory::ReadWrite)) {
      m_data.detach();
      ringInUse = true;
    }
  }
  tandry::setChannelKey(m_cmd, text + QLatin1String("_cmd"));
  if (!ringInUse && m_cmd.attach(QSharedMemory::ReadWrite)) m_cmd.detach();

  if (ringInUse || !m_data.create(size, QSharedMemory::ReadWrite)) {
    m_cmd.detach();
    m_data.detach();
    LogError("TandryFileImp::Create");
    return 0;
  }
  if (!m_cmd.create(sizeof(CmdBlock), QSharedMemory::ReadWrite)) {
    // The ring stays attached to this object until it is released.
    LogError("TandryFileImp::Create");
    return 0;
  }
  // The record goes in whole, except that its capacity is stored last: a
  // consumer whose Open comes while this runs finds a capacity of 0 until
  // every other field is in place, and takes the channel as not there yet.
  CmdBlock initial;
  initial.padding = 0;
  initial.bufSize = 0;
  CmdBlock* rec = record();
  std::memcpy(rec, &initial, sizeof(initial));
  tandry::publishField(&rec->bufSize, size);
  m_opened = 1;
  return 1;
}

int TandryFileImp::Open(const char* key) {
  const QString text = tandry::keyText(key);
  tandry::setChannelKey(m_data, text);
  // Attaching through m_data to a missing segment would make this object the
  // owner of the key's lock; look first in a way that takes no lock.
  tandry::SegmentProbe probe;
  if (!probe.attach(m_data)) return 0;
  if (!m_data.attach(QSharedMemory::ReadWrite)) return 0;
  probe.release();
  tandry::setChannelKey(m_cmd, text + QLatin1String("_cmd"));
  if (!m_cmd.attach(QSharedMemory::ReadWrite)) return 0;
  // A producer's Create that is still writing the record leaves its
  // capacity at 0, and a segment too small for a record is none: either way
  // the channel is not there (yet), and this object lets go of both
  // segments so that a later attempt starts afresh.
  if (m_cmd.size() < static_cast<qsizetype>(sizeof(CmdBlock)) ||
      tandry::acquireField(&record()->bufSize) == 0) {
    m_cmd.detach();
    m_data.detach();
    return 0;
  }
  m_opened = 1;
  return 1;
}

int TandryFileImp::RingAttachCount() const {
  if (!m_data.isAttached()) return -1;
  return tandry::segmentAttachCount(m_data);
}

int TandryFileImp::Flush() {
  if (!m_data.lock()) {
    LogError("TandryFileImp::Flush");
    return 0;
  }
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::Flush");
    m_data.unlock();
    return 0;
  }
  tandry::storeField(&rec->endFlag, 1);
  m_data.unlock();
  return 1;
}
