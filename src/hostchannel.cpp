#include "hostchannel.h"

#include <algorithm>
#include <thread>

#include "errorlog.h"
#include "keyobjects.h"
#include "recordwake.h"
#include "ringcopy.h"
#include "tandryfileimp.h"

namespace tandry {

namespace {

constexpr int kPauseYields = 8;
constexpr long long kFirstSleepUs = 4;
constexpr long long kLongestSleepUs = 20000;

// The ring's snapshot with the image size, which the layer reads under the
// lock, as GetISOSize does, to learn a confirmation.
CmdBlock snapshot(const CmdBlock* rec) {
  CmdBlock copy = ringSnapshot(rec);
  copy.isoSize = rec->isoSize;
  return copy;
}

}  // namespace

// Why a copy outside the lock is sound, and where it must be committed:
//
// The sender alone moves writePos and adds to dataLen; the receiver alone
// moves readPos and takes from dataLen. Under the lock a pass first commits
// what the previous pass copied, then reads the record and knows the region
// that it owns until its next commit: for the sender the bufSize - dataLen
// free bytes from writePos on, for the receiver the dataLen held bytes from
// readPos on. Neither peer (this layer or the library's WriteBuf/ReadBuf,
// which copy under the lock) touches the other's region: the receiver never
// reads past dataLen, which counts no uncommitted byte, and the sender never
// writes into held bytes, which still count in dataLen until the receiver's
// commit takes them off. The lock pair around each commit orders the copy
// before the record change for the peer, which reads the record under the
// same lock before it copies.
//
// The copy then runs with the lock given back, so the sender's read of its
// file and the receiver's write of its sink overlap instead of taking turns.
// Only bytes that were fully copied become pending; a copy that failed or
// gave nothing commits nothing, and a loop that stops or fails never calls
// commit(), so no byte that was not copied is ever shown to the peer. The
// loops commit before the size and end mark go out (a sender) and before a
// confirmation (a receiver), and whenever their source or sink is quiet, so
// that no byte waits in a region that the peer cannot see.
bool HostChannel::commitLocked(CmdBlock* rec) {
  if (pending_ == 0) return true;
  const std::int32_t bufSize = loadField(&rec->bufSize);
  const std::int32_t dataLen = loadField(&rec->dataLen);
  if (bufSize < 1) return false;
  if (side_ == Side::Filling) {
    if (pending_ > bufSize - dataLen) return false;
    const std::int32_t writePos = loadField(&rec->writePos);
    storeField(&rec->dataLen, dataLen + pending_);
    storeField(&rec->writePos, (writePos + pending_) % bufSize);
  } else {
    if (pending_ > dataLen) return false;
    const std::int32_t readPos = loadField(&rec->readPos);
    storeField(&rec->readPos, (readPos + pending_) % bufSize);
    storeField(&rec->dataLen, dataLen - pending_);
  }
  pending_ = 0;
  return true;
}

bool HostChannel::commitAndLook(bool locked, CmdBlock* now) {
  CmdBlock* rec = file_.record();
  if (!locked || rec == nullptr) return false;
  if (pending_ > 0 && (!ringRecordValid(snapshot(rec), file_.m_data.size()) ||
                       !commitLocked(rec)))
    return false;
  *now = snapshot(rec);
  return true;
}

void HostChannel::reportFailure() const {
  LogError(side_ == Side::Filling ? "TandryFileImp::SendStream"
                                  : "TandryFileImp::ReceiveStream");
}

bool HostChannel::commit() {
  if (pending_ == 0) return true;
  TandryFileImp::RingLocker lock(file_);
  CmdBlock now;
  if (!commitAndLook(lock.held(), &now)) {
    lock.release();
    reportFailure();
    return false;
  }
  return true;
}

char* HostChannel::openPass(Side side, CmdBlock* now) {
  side_ = side;
  TandryFileImp::RingLocker lock(file_);
  char* ring = static_cast<char*>(file_.m_data.data());
  if (ring == nullptr || !commitAndLook(lock.held(), now)) return nullptr;
  return ring;
}

PassResult HostChannel::channelFailed() const {
  reportFailure();
  PassResult result;
  result.kind = PassResult::ChannelFailed;
  return result;
}

PassResult HostChannel::closePass(PassResult result, int moved, int count,
                                  PassResult::Kind onNothingMoved) {
  if (moved == kMovedNothingNow) {
    result.kind = PassResult::Busy;
  } else if (moved < 0) {
    result.kind = PassResult::MoveFailed;
  } else if (moved == 0) {
    result.kind = onNothingMoved;
  } else {
    pending_ = std::min(moved, count);
    result.kind = PassResult::Moved;
    result.moved = pending_;
  }
  return result;
}

PassResult HostChannel::fillPass(int bound, RingMove move, void* context) {
  CmdBlock now;
  char* ring = openPass(Side::Filling, &now);
  if (ring == nullptr || !ringRecordValid(now, file_.m_data.size()))
    return channelFailed();
  PassResult result;
  result.heldBefore = now.dataLen;
  result.isoSize = now.isoSize;
  const int room = now.bufSize - now.dataLen;
  if (room == 0) return result;
  // The free room from writePos on, up to the ring's end or to readPos.
  const int piece = now.writePos < now.readPos ? now.readPos - now.writePos
                                               : now.bufSize - now.writePos;
  const int count = std::min({piece, room, std::max(bound, 1)});
  const int moved = move(context, ring + now.writePos, count);
  return closePass(result, moved, count, PassResult::SourceEnded);
}

PassResult HostChannel::drainPass(int bound, RingMove move, void* context,
                                  std::int64_t expected, std::int64_t limit) {
  CmdBlock now;
  char* ring = openPass(Side::Draining, &now);
  if (ring == nullptr) return channelFailed();
  PassResult result;
  result.heldBefore = now.dataLen;
  result.isoSize = now.isoSize;
  if (now.dataLen == 0 || bound < 1) return result;
  const bool sizeChanged = expected >= 0 && now.isoSize != expected;
  const bool overLimit = limit >= 0 && now.isoSize > limit;
  if (sizeChanged || overLimit) return result;
  if (!ringRecordValid(now, file_.m_data.size())) return channelFailed();
  // The held bytes from readPos on, up to the ring's end.
  const int piece = std::min(now.dataLen, now.bufSize - now.readPos);
  const int count = std::min(piece, bound);
  const int moved = move(context, ring + now.readPos, count);
  // A sink that took nothing has no end: it takes nothing now.
  return closePass(result, moved, count, PassResult::Busy);
}

RecordLook HostChannel::look() {
  RecordLook seen;
  TandryFileImp::RingLocker lock(file_);
  const CmdBlock* rec = file_.record();
  if (!lock.held() || rec == nullptr) {
    lock.release();
    reportFailure();
    return seen;
  }
  const CmdBlock now = snapshot(rec);
  seen.ok = true;
  seen.held = now.dataLen;
  seen.isoSize = now.isoSize;
  seen.claimant = loadField(&rec->reserved);
  return seen;
}

ClaimLook HostChannel::claim(std::int32_t token) {
  ClaimLook seen;
  TandryFileImp::RingLocker lock(file_);
  CmdBlock* rec = file_.record();
  // Not reported: the receiver looks again, and a channel that is being
  // taken down has no lock for a moment.
  if (!lock.held() || rec == nullptr) return seen;
  seen.ok = true;
  seen.claimant = loadField(&rec->reserved);
  seen.isoSize = rec->isoSize;
  seen.stopped = loadField(&rec->stopFlag) != 0;
  // A negative size other than -1 is a receiver's confirmation.
  const bool ended = seen.stopped || seen.isoSize < -1;
  if (seen.claimant == 0 && !ended) {
    storeField(&rec->reserved, token);
    seen.claimed = true;
  }
  return seen;
}

void HostChannel::unclaim(std::int32_t token) {
  TandryFileImp::RingLocker lock(file_);
  CmdBlock* rec = file_.record();
  if (lock.held() && rec != nullptr && loadField(&rec->reserved) == token)
    storeField(&rec->reserved, 0);
}

std::int32_t HostChannel::claimant() const {
  const CmdBlock* rec = file_.record();
  return rec == nullptr ? 0 : loadField(&rec->reserved);
}

bool HostChannel::confirm(std::int64_t size, std::int64_t confirmation) {
  TandryFileImp::RingLocker lock(file_);
  CmdBlock* rec = file_.record();
  if (!lock.held() || rec == nullptr) {
    lock.release();
    reportFailure();
    return false;
  }
  if (loadField(&rec->dataLen) != 0 || rec->isoSize != size) return false;
  rec->isoSize = confirmation;
  return true;
}

int HostChannel::capacity() {
  const CmdBlock* rec = file_.record();
  return rec == nullptr ? 0 : acquireField(&rec->bufSize);
}

const std::int32_t* HostChannel::stopMark() const {
  const CmdBlock* rec = file_.record();
  return rec == nullptr ? nullptr : &rec->stopFlag;
}

bool HostChannel::stopRequested() const { return file_.m_hostStop.load() != 0; }

int HostChannel::peerCount() const { return file_.RingAttachCount(); }

bool HostChannel::keyHeldByAnotherUser() const {
  if (!file_.m_data.key().isEmpty() &&
      !tandry::segmentObjectsTrusted(file_.m_data))
    return true;
  return !file_.m_cmd.key().isEmpty() &&
         !tandry::segmentObjectsTrusted(file_.m_cmd);
}

void HostChannel::leave() {
  file_.m_opened = 0;
  file_.LeaveChannel();
}

void Pause::wait(const std::int32_t* wakeMark) {
  if (yields_ < kPauseYields) {
    ++yields_;
    std::this_thread::yield();
    return;
  }
  sleepUs_ = sleepUs_ == 0 ? kFirstSleepUs
                           : std::min(sleepUs_ + std::max(sleepUs_ / 4, 1LL),
                                      kLongestSleepUs);
  if (wakeMark != nullptr) {
    sleepUnlessWoken(wakeMark, 0, sleepUs_);
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(sleepUs_));
}

}  // namespace tandry
