// Construction, channel setup (Create, Open), the end mark and the teardown.
#include "tandryfileimp.h"

#include <cstring>

#include "errorlog.h"
#include "keyclaim.h"
#include "keyobjects.h"
#include "keyrecord.h"
#include "platform.h"
#include "setuplock.h"
#include "sharedkey.h"

TandryFileImp::TandryFileImp()
    : m_data(nullptr), m_cmd(nullptr), m_thread(nullptr), m_opened(0) {}

TandryFileImp::~TandryFileImp() { LeaveChannel(); }

void TandryFileImp::RemoveMadeLocks() {
  tandry::removeLockOfEndedChannel(m_data, m_madeRingLock);
  tandry::removeLockOfEndedChannel(m_cmd, m_madeCmdLock);
  m_madeRingLock = -1;
  m_madeCmdLock = -1;
}

CmdBlock* TandryFileImp::record() {
  return static_cast<CmdBlock*>(m_cmd.data());
}

void TandryFileImp::LeaveChannel() {
  if (m_opened != 0) Flush();
  m_data.detach();
  m_cmd.detach();
  tandry::forgetChannelKey(m_data);
  m_ringLock.leave();
  RemoveMadeLocks();
  m_opened = 0;
}

int TandryFileImp::Create(const char* key, int size) {
  m_segmentError = 0;
  if (!tandry::keyIsText(key)) {
    LogError("TandryFileImp::Create");
    return 0;
  }
  const QString text = tandry::keyText(key);
  if (m_data.isAttached() || m_cmd.isAttached()) {
    // Qt's create under the key this object already holds would reset the
    // channel's lock under its peer's feet: refused, as for a key in use.
    if (tandry::holdsChannelKey(m_data, text)) {
      LogError("TandryFileImp::Create");
      return 0;
    }
    // Another key: the object leaves its channel, as a release would, and
    // goes on to make the new one.
    LeaveChannel();
  }
  if (!tandry::setChannelKey(m_data, text) ||
      !tandry::setChannelKey(m_cmd, text + QLatin1String("_cmd")) ||
      !MakeChannel(size)) {
    LogError("TandryFileImp::Create");
    return 0;
  }
  tandry::recordChannelKey(m_data, text);
  m_ringLock.join();
  m_opened = 1;
  return 1;
}

bool TandryFileImp::NoteRefusal(const QSharedMemory& memory) {
  using tandry::platform::SegmentRefusal;
  SegmentRefusal why = SegmentRefusal::Other;
  switch (memory.error()) {
    case QSharedMemory::OutOfResources:
      why = SegmentRefusal::OutOfMemory;
      break;
    case QSharedMemory::InvalidSize:
      why = SegmentRefusal::TooLarge;
      break;
    case QSharedMemory::PermissionDenied:
      why = SegmentRefusal::AccessDenied;
      break;
    default:
      break;
  }
  m_segmentError = tandry::platform::errorCodeFor(why);
  return false;
}

bool TandryFileImp::MakeChannel(int size) {
  // From the first look at the key's objects to the record written, no
  // other process sets this key up: a second creator would otherwise pass
  // the checks below too, and its create and release would break this one.
  // The claims, inside the lock, undo what they made on every early return.
  const tandry::SetupLock setup(m_data);
  if (!setup.held()) return false;
  tandry::KeyClaim ring(m_data);
  tandry::KeyClaim control(m_cmd);
  if (!ring.claim(tandry::KeyUse::Create) ||
      !control.claim(tandry::KeyUse::Create))
    return false;
  // A segment left behind by a process that ended without detaching goes
  // away with this object's detach, which is then the last one. A second
  // attach that succeeds means a live process holds the ring, and Qt's
  // create would reset the key's lock under that process's feet. A key
  // file that the claim has just made names no segment: nothing to look for.
  if (!ring.segmentIsNew()) {
    if (m_data.attach(QSharedMemory::ReadWrite)) m_data.detach();
    if (m_data.attach(QSharedMemory::ReadWrite)) {
      m_data.detach();
      return false;
    }
  }
  if (!control.segmentIsNew() && m_cmd.attach(QSharedMemory::ReadWrite))
    m_cmd.detach();
  if (!ring.create(size)) return NoteRefusal(m_data);
  // Qt 5 gives a segment's size as an int, on Windows rounded up to whole
  // pages: a 64-bit process's ring within a page of 2 GiB reads back as a
  // negative size, against which no count can be checked. It is refused as
  // too large, as a system that cannot map it refuses it.
  if (m_data.size() < size) {
    m_data.detach();
    m_segmentError = tandry::platform::errorCodeFor(
        tandry::platform::SegmentRefusal::TooLarge);
    return false;
  }
  // The ring stays attached to this object until it is released.
  if (!control.create(sizeof(CmdBlock))) return NoteRefusal(m_cmd);
  // Qt made the locks while it created: they, too, must be this user's.
  if (!tandry::segmentObjectsTrusted(m_data) ||
      !tandry::segmentObjectsTrusted(m_cmd)) {
    m_cmd.detach();
    m_data.detach();
    return false;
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
  ring.commit();
  control.commit();
  return true;
}

int TandryFileImp::Open(const char* key) {
  // Unlike a channel that is not there yet, which a consumer polls for, a
  // key that is not text never names one: reported, as Create reports it.
  if (!tandry::keyIsText(key)) {
    LogError("TandryFileImp::Open");
    return 0;
  }
  const QString text = tandry::keyText(key);
  // A consumer that polls keeps the key that its last try set (a refused
  // one is cleared): the folder and the names are not looked at again.
  if (!tandry::holdsChannelKey(m_data, text) &&
      !tandry::setChannelKey(m_data, text))
    return 0;
  // Attaching through m_data to a missing segment would make this object the
  // owner of the key's lock; look first in a way that takes no lock. A
  // consumer that polls for a channel not made yet stops here, having made
  // nothing.
  tandry::SegmentProbe probe;
  if (!probe.attach(m_data)) return 0;
  const tandry::SetupLock setup(m_data);
  if (!setup.held()) return 0;
  tandry::KeyClaim ring(m_data);
  if (!ring.claim(tandry::KeyUse::Open) ||
      !m_data.attach(QSharedMemory::ReadWrite))
    return 0;
  probe.release();
  tandry::KeyClaim control(m_cmd);
  if (!tandry::setChannelKey(m_cmd, text + QLatin1String("_cmd")) ||
      !control.claim(tandry::KeyUse::Open) ||
      !m_cmd.attach(QSharedMemory::ReadWrite)) {
    // The ring stays attached; its lock goes with the object's release.
    m_madeRingLock = ring.commit();
    return 0;
  }
  // A producer's Create that is still writing the record leaves its
  // capacity at 0, and a segment too small for a record is none: either way
  // the channel is not there (yet), and the claims let go of both segments
  // so that a later attempt starts afresh. Objects that are not this
  // user's, made while Qt attached, end the attempt too.
  if (m_cmd.size() < static_cast<qsizetype>(sizeof(CmdBlock)) ||
      tandry::acquireField(&record()->bufSize) == 0 ||
      !tandry::segmentObjectsTrusted(m_data) ||
      !tandry::segmentObjectsTrusted(m_cmd))
    return 0;
  m_madeRingLock = ring.commit();
  m_madeCmdLock = control.commit();
  m_ringLock.join();
  m_opened = 1;
  return 1;
}

int TandryFileImp::RingAttachCount() const {
  if (!m_data.isAttached()) return -1;
  return tandry::segmentAttachCount(m_data);
}

bool TandryFileImp::LockRing() { return m_ringLock.lock(); }

bool TandryFileImp::UnlockRing() { return m_ringLock.unlock(); }

int TandryFileImp::Flush() {
  RingLocker lock(*this);
  if (!lock.held()) {
    LogError("TandryFileImp::Flush");
    return 0;
  }
  CmdBlock* rec = record();
  if (rec == nullptr) {
    LogError("TandryFileImp::Flush");
    return 0;
  }
  tandry::storeField(&rec->endFlag, 1);
  return 1;
}
