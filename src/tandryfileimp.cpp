// Construction, channel setup (Create, Open), the end mark and the teardown.
#include "tandryfileimp.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "errorlog.h"
#include "keycheck.h"
#include "keyclaim.h"
#include "keyobjects.h"
#include "keyrecord.h"
#include "passedlocks.h"
#include "platform.h"
#include "setuplock.h"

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
  if (!m_data.isAttached() && !m_cmd.isAttached()) {
    if (m_opened != 0) Flush();
    RemoveMadeLocks();
    m_opened = 0;
    return;
  }
  // Qt's last detach of a segment removes it and its key file by name: a
  // Create of the key at that moment would lose the file it checked, or
  // its new segment before it is attached. The setup lock keeps the two
  // apart; the object lets go without it when it cannot be had.
  const tandry::SetupLock setup(m_data);
  QSharedMemory ring;
  QSharedMemory control;
  tandry::copyKey(ring, m_data);
  tandry::copyKey(control, m_cmd);
  const bool passedOn =
      m_ringSegment != -1 && tandry::segmentIdAt(m_data) != m_ringSegment;
  if (!passedOn) {
    if (m_opened != 0) Flush();
    m_data.detach();
    m_cmd.detach();
    tandry::forgetChannelKey(m_data);
    m_ringLock.leave();
    LetGoOfLocks();
  } else {
    // A new channel has the key since this one's stream ended. What Qt
    // removes by name as a handle lets go (a last detach's key file) would
    // be the new channel's: its key files wait aside until that is over.
    const tandry::KeyFilesAside aside(m_data, m_cmd);
    if (m_opened != 0) Flush();
    m_data.detach();
    m_cmd.detach();
    m_ringLock.leave();
    ForgetHandles();
    // This channel's locks sit at no key file's name any more, and the
    // others still on it take them by the ids they joined: the last to go
    // removes them. Everyone on a channel holds its ring, and lets go of
    // it inside the setup lock, so the ring's end tells.
    if (!tandry::segmentExists(m_ringSegment)) {
      for (const int id :
           {m_madeRingLock, m_madeCmdLock, m_ringLockId, m_cmdLockId})
        tandry::removeLockMadeByClaim(id);
    }
    m_madeRingLock = -1;
    m_madeCmdLock = -1;
    m_ringLockId = -1;
    m_cmdLockId = -1;
  }
  // The files put aside for this channel's locks if its key was passed on,
  // and what earlier channels of the key whose last process was killed left
  // aside.
  tandry::sweepPassedLocks(ring, control, setup.held());
  m_ringSegment = -1;
  m_opened = 0;
}

void TandryFileImp::LetGoOfLocks() {
  // No Qt handle owns a lock of the channel (createSegment): any process of
  // it may have made them, a Create's or an Open's claim, and the last user
  // of the channel removes them, inside the setup lock, once its handles
  // have let go. Those that the key files name are noted first, with the
  // ones this object joined and made.
  QSharedMemory ring;
  QSharedMemory control;
  tandry::copyKey(ring, m_data);
  tandry::copyKey(control, m_cmd);
  const int ringLock = tandry::lockIdAt(m_data);
  const int controlLock = tandry::lockIdAt(m_cmd);
  ForgetHandles();
  for (const int id : {m_madeRingLock, m_ringLockId, ringLock})
    tandry::removeLockOfEndedChannel(ring, id);
  for (const int id : {m_madeCmdLock, m_cmdLockId, controlLock})
    tandry::removeLockOfEndedChannel(control, id);
  m_madeRingLock = -1;
  m_madeCmdLock = -1;
  m_ringLockId = -1;
  m_cmdLockId = -1;
}

void TandryFileImp::NoteJoinedLocks() {
  m_ringLockId = tandry::lockIdAt(m_data);
  m_cmdLockId = tandry::lockIdAt(m_cmd);
}

void TandryFileImp::RenewHandles() {
  // A Qt handle keeps the lock that it found at its key the first time it
  // attached, and Qt 6.6 and later do not look again while the key stays
  // the same. Once the key has been passed on, the lock's key file names
  // the new channel's lock, and a handle that attached before (to the old
  // channel, or in a failed try) would take the old one for it: the two
  // ends of the new channel would lock apart, and the old channel's last
  // user removes that lock under this one's feet. Fresh handles, with the
  // same keys, look again at their next attach.
  // The keys as given, not their native form: a handle with only a native
  // key takes no lock on Qt before 6.6.
  const QString ringKey = m_data.key();
  const QString controlKey = m_cmd.key();
  ForgetHandles();
  if (!ringKey.isEmpty()) tandry::setLegacyKey(m_data, ringKey);
  if (!controlKey.isEmpty()) tandry::setLegacyKey(m_cmd, controlKey);
}

void TandryFileImp::ForgetHandles() {
  // Qt lets go of a handle's lock only when the handle goes.
  m_data.~QSharedMemory();
  new (&m_data) QSharedMemory(nullptr);
  m_cmd.~QSharedMemory();
  new (&m_cmd) QSharedMemory(nullptr);
}

// Each refusal of Create reports from its own line, so that the log tells
// which step failed, with the system's reason as the report's error code.
#define CREATE_REFUSED() \
  (RefuseCreate(), LogError("TandryFileImp::Create"), false)

void TandryFileImp::RefuseCreate() {
#if defined(_WIN32)
  // A Windows host reads a GetLastError code here, which only the system's
  // refusal of a segment gives; the report reads GetLastError itself.
  m_segmentError = m_windowsRefusal;
#else
  m_segmentError = tandry::setupError();
  errno = static_cast<int>(m_segmentError);
#endif
}

namespace {

// The key's one check (keycheck.h), its fault noted as the setup's reason.
bool keyUsable(const char* key) {
  switch (tandry::keyFault(key)) {
    case tandry::KeyFault::NotText:
      tandry::noteSetupError(EILSEQ);
      return false;
    case tandry::KeyFault::TooLong:
      // A name longer than a file name may be fails on Linux; on Windows
      // the system would cut the names of the ring and of the control
      // segment to one and the same object, which would lay the record over
      // the stream. Such keys are refused alike everywhere.
      tandry::noteSetupError(ENAMETOOLONG);
      return false;
    case tandry::KeyFault::None:
      break;
  }
  return true;
}

}  // namespace

int TandryFileImp::Create(const char* key, int size) {
  m_segmentError = 0;
  m_windowsRefusal = 0;
  tandry::clearSetupError();
  if (!keyUsable(key)) {
    CREATE_REFUSED();
    return 0;
  }
  const QString text = tandry::keyText(key);
  if (m_data.isAttached() || m_cmd.isAttached()) {
    // A create under the key this object already holds would reset the
    // channel's lock under its peer's feet: refused, as for a key in use.
    if (tandry::holdsLegacyKey(m_data, text)) {
      tandry::noteSetupError(EEXIST);
      CREATE_REFUSED();
      return 0;
    }
    // Another key: the object leaves its channel, as a release would, and
    // goes on to make the new one.
    LeaveChannel();
  }
  if (!tandry::setChannelKey(m_data, text) ||
      !tandry::setControlKey(m_cmd, text)) {
    CREATE_REFUSED();
    return 0;
  }
  if (!MakeChannel(size)) return 0;
  m_ringSegment = tandry::segmentIdAt(m_data);
  tandry::recordChannelKey(m_data, text);
  m_ringLock.join();
  m_opened = 1;
  return 1;
}

namespace {

// The kind of refusal that Qt's error for a segment names.
tandry::platform::SegmentRefusal refusalOf(const QSharedMemory& memory) {
  using tandry::platform::SegmentRefusal;
  switch (memory.error()) {
    case QSharedMemory::OutOfResources:
      return SegmentRefusal::OutOfMemory;
    case QSharedMemory::InvalidSize:
      return SegmentRefusal::TooLarge;
    case QSharedMemory::PermissionDenied:
      return SegmentRefusal::AccessDenied;
    default:
      return SegmentRefusal::Other;
  }
}

}  // namespace

void TandryFileImp::NoteRefusal(const QSharedMemory& memory, int why) {
#if defined(_WIN32)
  (void)why;
  m_windowsRefusal = tandry::platform::errorCodeFor(refusalOf(memory));
#else
  switch (memory.error()) {
    case QSharedMemory::AlreadyExists:
      tandry::noteSetupError(EEXIST);
      return;
    case QSharedMemory::OutOfResources:
      // The call's own reason where it kept one: ENOSPC for the system's
      // limit of segments, ENOMEM for memory or address space.
      if (why == ENOSPC || why == ENOMEM || why == EMFILE || why == ENFILE) {
        tandry::noteSetupError(static_cast<std::uint32_t>(why));
        return;
      }
      break;
    case QSharedMemory::InvalidSize:
    case QSharedMemory::PermissionDenied:
      break;
    default:
      if (why != 0) {
        tandry::noteSetupError(static_cast<std::uint32_t>(why));
        return;
      }
      break;
  }
  tandry::noteSetupError(tandry::platform::errorCodeFor(refusalOf(memory)));
#endif
}

bool TandryFileImp::LastStreamEnded() {
  // A ring without a record carries no stream: what a consumer holds while
  // it looks for a channel, or what a producer whose control segment could
  // not be made keeps. Else the record tells, read with the channel's own
  // fields' accesses, the size in one aligned load.
  if (!m_cmd.attach(QSharedMemory::ReadWrite))
    return tandry::segmentIdAt(m_cmd) == -1;
  bool ended = false;
  if (m_cmd.size() >= static_cast<qsizetype>(sizeof(CmdBlock))) {
    const CmdBlock* rec = record();
    const std::int64_t isoSize = tandry::loadSize(&rec->isoSize);
    // Any consumer's release sets the end mark, also one that only looked
    // while the stream's own consumer reads on, or has not come yet: with
    // the end mark alone the stream is over once its ring is drained and
    // at most one process (a lingering end) still holds it.
    const bool drainedEnd = tandry::loadField(&rec->endFlag) == 1 &&
                            tandry::loadField(&rec->dataLen) == 0 &&
                            tandry::segmentAttachCount(m_data) <= 1;
    ended =
        tandry::loadField(&rec->stopFlag) == 1 || isoSize < -1 || drainedEnd;
  }
  m_cmd.detach();
  return ended;
}

bool TandryFileImp::MakeChannel(int size) {
  // From the first look at the key's objects to the record written, no
  // other process sets this key up: a second creator would otherwise pass
  // the checks below too, and its create and release would break this one.
  // The claims, inside the lock, undo what they made on every early return.
  const tandry::SetupLock setup(m_data);
  if (!setup.held()) return CREATE_REFUSED();
  // The locks of the key's earlier channels whose key was passed on and
  // whose last process has gone since, without letting go (killed).
  tandry::sweepPassedLocks(m_data, m_cmd, true);
  bool passedOn = false;
  bool leftoversGone = false;
  for (;;) {
    // The handles attached to the old channel's segments to look at it.
    if (passedOn) RenewHandles();
    tandry::KeyClaim ring(m_data);
    tandry::KeyClaim control(m_cmd);
    if (!ring.claim(tandry::KeyUse::Create)) return CREATE_REFUSED();
    if (!control.claim(tandry::KeyUse::Create)) return CREATE_REFUSED();
    // A segment left behind by a process that ended without detaching goes
    // away with this object's detach, which is then the last one. A second
    // attach that succeeds means a live process holds the ring, and a
    // create would reset the key's lock under that process's feet. A key
    // file that the claim has just made names no segment: nothing to look
    // for.
    bool leftoverWent = false;
    if (!ring.segmentIsNew() && m_data.attach(QSharedMemory::ReadWrite)) {
      m_data.detach();
      if (m_data.attach(QSharedMemory::ReadWrite)) {
        m_data.detach();
        // The processes of a stream that has ended (a producer that lingers
        // before its release, a receiver still letting go) keep their
        // channel, and the key goes to a new one with objects of its own.
        // A stream under way keeps the key.
        if (passedOn || !LastStreamEnded()) {
          tandry::noteSetupError(EEXIST);
          return CREATE_REFUSED();
        }
        if (!tandry::passKeyOn(m_data) || !tandry::passKeyOn(m_cmd)) {
          tandry::noteSetupError(EEXIST);
          return CREATE_REFUSED();
        }
        passedOn = true;
        continue;
      }
      leftoverWent = true;
    }
    if (!control.segmentIsNew() && m_cmd.attach(QSharedMemory::ReadWrite)) {
      m_cmd.detach();
      leftoverWent = true;
    }
    // Qt removed a leftover's key file with it: the key is claimed afresh,
    // so that the segment is made at a key file that the claim checked.
    if (leftoverWent && !leftoversGone) {
      leftoversGone = true;
      continue;
    }
    return MakeSegments(ring, control, size);
  }
}

bool TandryFileImp::MakeSegments(tandry::KeyClaim& ring,
                                 tandry::KeyClaim& control, int size) {
  if (!ring.create(size)) {
    NoteRefusal(m_data, ring.createErrno());
    return CREATE_REFUSED();
  }
  // Qt 5 gives a segment's size as an int, on Windows rounded up to whole
  // pages: a 64-bit process's ring within a page of 2 GiB reads back as a
  // negative size, against which no count can be checked. It is refused as
  // too large, as a system that cannot map it refuses it.
  if (m_data.size() < size) {
    m_data.detach();
#if defined(_WIN32)
    m_windowsRefusal = tandry::platform::errorCodeFor(
        tandry::platform::SegmentRefusal::TooLarge);
#else
    tandry::noteSetupError(EINVAL);
#endif
    return CREATE_REFUSED();
  }
  tandry::keepFromChildren(m_data);
  // The ring stays attached to this object until it is released.
  if (!control.create(sizeof(CmdBlock))) {
    NoteRefusal(m_cmd, control.createErrno());
    return CREATE_REFUSED();
  }
  tandry::keepFromChildren(m_cmd);
  // Qt made the locks while it created: they, too, must be this user's.
  if (!tandry::segmentObjectsTrusted(m_data) ||
      !tandry::segmentObjectsTrusted(m_cmd)) {
    m_cmd.detach();
    m_data.detach();
    tandry::noteSetupError(EACCES);
    return CREATE_REFUSED();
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
  NoteJoinedLocks();
  ring.commit();
  control.commit();
  return true;
}

int TandryFileImp::Open(const char* key) {
  m_openError = 0;
  m_ringMapRefusal = 0;
  tandry::clearSetupError();
  // Unlike a channel that is not there yet, which a consumer polls for, a
  // key that is not text never names one: reported, as Create reports it.
  // A key too long for the system's names never names one either, but is
  // not reported (below).
  const bool usable = keyUsable(key);
  if (!usable && tandry::setupError() == EILSEQ) {
    NoOpen();
    errno = EILSEQ;
    LogError("TandryFileImp::Open");
    return 0;
  }
  const QString text = tandry::keyText(key);
  // A consumer that polls keeps the key that its last try set (a refused
  // one is cleared): the folder and the names are not looked at again.
  if (!usable || (!tandry::holdsLegacyKey(m_data, text) &&
                  !tandry::setChannelKey(m_data, text))) {
    // No temporary directory, an empty key or one too long: no channel can
    // ever be found, and a consumer that polled on would wait for ever. A
    // folder that fails is reported, where the log can still be written.
    NoOpen();
    if (m_openError != 0 && m_openError != EINVAL &&
        m_openError != ENAMETOOLONG) {
      errno = static_cast<int>(m_openError);
      LogError("TandryFileImp::Open");
    }
    return 0;
  }
  // Attaching through m_data to a missing segment would make this object the
  // owner of the key's lock; look first in a way that takes no lock. A
  // consumer that polls for a channel not made yet stops here, having made
  // nothing. The look attaches for a moment, inside the setup lock: a
  // producer that lets go, or a Create that passes the key on, would take
  // that attachment for a process still on the channel, and leave it the
  // channel's locks, which it never joined and never removes. Inside the
  // setup lock the segment stays where it is once looked at.
  const tandry::SetupLock setup(m_data);
  if (!setup.held()) return NoOpen();
  if (!tandry::SegmentProbe().attach(m_data)) {
    // A look that maps the ring (POSIX) and has no room for it.
    if (tandry::setupError() == ENOMEM) m_ringMapRefusal = ENOMEM;
    return NoOpen();
  }
  // A consumer that polls tried this key before, and a key may have been
  // passed on since.
  RenewHandles();
  tandry::KeyClaim ring(m_data);
  if (!ring.claim(tandry::KeyUse::Open)) return NoOpen();
  if (!m_data.attach(QSharedMemory::ReadWrite)) {
    const std::uint32_t why = tandry::platform::lastErrorCode();
    NoteAttachRefusal(m_data);
    // The probe saw the ring, so a lack of resources is this process's: no
    // room in its address space or memory for a view of the whole ring.
    if (m_data.error() == QSharedMemory::OutOfResources) {
      m_ringMapRefusal =
          why != 0 ? why
                   : tandry::platform::errorCodeFor(
                         tandry::platform::SegmentRefusal::OutOfMemory);
    }
    return NoOpen();
  }
  tandry::keepFromChildren(m_data);
  tandry::KeyClaim control(m_cmd);
  bool controlAttached =
      tandry::setControlKey(m_cmd, text) && control.claim(tandry::KeyUse::Open);
  if (controlAttached && !m_cmd.attach(QSharedMemory::ReadWrite)) {
    NoteAttachRefusal(m_cmd);
    controlAttached = false;
  }
  if (!controlAttached) {
    // The ring stays attached; its lock goes with the object's release,
    // which must know the ring's segment to tell whether a new channel has
    // had the key since and left that lock at no key file's name.
    m_madeRingLock = ring.commit();
    m_ringLockId = tandry::lockIdAt(m_data);
    m_ringSegment = tandry::segmentIdAt(m_data);
    return NoOpen();
  }
  tandry::keepFromChildren(m_cmd);
  // A producer's Create that is still writing the record leaves its
  // capacity at 0, and a segment too small for a record is none: either way
  // the channel is not there (yet), and the claims let go of both segments
  // so that a later attempt starts afresh. Objects that are not this
  // user's, made while Qt attached, end the attempt too.
  if (m_cmd.size() < static_cast<qsizetype>(sizeof(CmdBlock)) ||
      tandry::acquireField(&record()->bufSize) == 0)
    return NoOpen();
  if (!tandry::segmentObjectsTrusted(m_data) ||
      !tandry::segmentObjectsTrusted(m_cmd)) {
    tandry::noteSetupError(EACCES);
    return NoOpen();
  }
  m_madeRingLock = ring.commit();
  m_madeCmdLock = control.commit();
  NoteJoinedLocks();
  m_ringSegment = tandry::segmentIdAt(m_data);
  m_ringLock.join();
  m_opened = 1;
  return 1;
}

int TandryFileImp::NoOpen() {
#if !defined(_WIN32)
  m_openError = tandry::setupError();
#endif
  return 0;
}

void TandryFileImp::NoteAttachRefusal(const QSharedMemory& memory) {
  // A segment that went between the look and the attach is one not there;
  // any other refusal is the system's.
  const int why = errno;
  switch (memory.error()) {
    case QSharedMemory::NotFound:
      break;
    case QSharedMemory::PermissionDenied:
      tandry::noteSetupError(EACCES);
      break;
    case QSharedMemory::OutOfResources:
      tandry::noteSetupError(why == ENOMEM || why == EMFILE ? why : ENOMEM);
      break;
    default:
      if (why != 0 && why != ENOENT && why != EINVAL && why != EIDRM)
        tandry::noteSetupError(static_cast<std::uint32_t>(why));
      break;
  }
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
