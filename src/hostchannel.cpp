#include "hostchannel.h"

#include <algorithm>
#include <thread>

#include "errorlog.h"
#include "keyobjects.h"
#include "ringcopy.h"
#include "tandryfileimp.h"

namespace tandry {

namespace {

constexpr int kPauseYields = 8;
constexpr long long kFirstSleepUs = 4;
constexpr long long kLongestSleepUs = 20000;

CmdBlock snapshot(const CmdBlock* rec) {
  CmdBlock copy;
  copy.padding = 0;
  copy.endFlag = loadField(&rec->endFlag);
  copy.isoSize = rec->isoSize;  // under the lock, as GetISOSize reads it
  copy.readPos = loadField(&rec->readPos);
  copy.writePos = loadField(&rec->writePos);
  copy.bufSize = loadField(&rec->bufSize);
  copy.dataLen = loadField(&rec->dataLen);
  return copy;
}

}  // namespace

PassResult HostChannel::fillPass(int bound, RingMove move, void* context) {
  PassResult result;
  TandryFileImp::RingLocker lock(file_);
  CmdBlock* rec = file_.record();
  char* ring = static_cast<char*>(file_.m_data.data());
  if (!lock.held() || rec == nullptr || ring == nullptr) {
    lock.release();
    LogError("TandryFileImp::SendStream");
    result.kind = PassResult::ChannelFailed;
    return result;
  }
  const CmdBlock now = snapshot(rec);
  result.heldBefore = now.dataLen;
  result.isoSize = now.isoSize;
  if (!ringRecordValid(now, file_.m_data.size())) {
    lock.release();
    LogError("TandryFileImp::SendStream");
    result.kind = PassResult::ChannelFailed;
    return result;
  }
  const int room = now.bufSize - now.dataLen;
  if (room == 0) return result;
  // The free room from writePos on, up to the ring's end or to readPos.
  const int piece = now.writePos < now.readPos ? now.readPos - now.writePos
                                               : now.bufSize - now.writePos;
  const int count = std::min({piece, room, std::max(bound, 1)});
  const int moved = move(context, ring + now.writePos, count);
  if (moved < 0) {
    result.kind = PassResult::MoveFailed;
    return result;
  }
  if (moved == 0) {
    result.kind = PassResult::SourceEnded;
    return result;
  }
  storeField(&rec->dataLen, now.dataLen + moved);
  storeField(&rec->writePos, (now.writePos + moved) % now.bufSize);
  result.kind = PassResult::Moved;
  result.moved = moved;
  return result;
}

PassResult HostChannel::drainPass(int bound, RingMove move, void* context) {
  PassResult result;
  TandryFileImp::RingLocker lock(file_);
  CmdBlock* rec = file_.record();
  char* ring = static_cast<char*>(file_.m_data.data());
  if (!lock.held() || rec == nullptr || ring == nullptr) {
    lock.release();
    LogError("TandryFileImp::ReceiveStream");
    result.kind = PassResult::ChannelFailed;
    return result;
  }
  const CmdBlock now = snapshot(rec);
  result.heldBefore = now.dataLen;
  result.isoSize = now.isoSize;
  if (now.dataLen == 0 || bound < 1) return result;
  if (!ringRecordValid(now, file_.m_data.size())) {
    lock.release();
    LogError("TandryFileImp::ReceiveStream");
    result.kind = PassResult::ChannelFailed;
    return result;
  }
  // The held bytes from readPos on, up to the ring's end.
  const int piece = std::min(now.dataLen, now.bufSize - now.readPos);
  const int count = std::min(piece, bound);
  const int moved = move(context, ring + now.readPos, count);
  if (moved < 0) {
    result.kind = PassResult::MoveFailed;
    return result;
  }
  if (moved == 0) return result;
  storeField(&rec->readPos, (now.readPos + moved) % now.bufSize);
  storeField(&rec->dataLen, now.dataLen - moved);
  result.kind = PassResult::Moved;
  result.moved = moved;
  return result;
}

int HostChannel::capacity() {
  const CmdBlock* rec = file_.record();
  return rec == nullptr ? 0 : acquireField(&rec->bufSize);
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

void HostChannel::leave() { file_.LeaveChannel(); }

void Pause::wait() {
  const int step = step_;
  if (step_ < kPauseYields + 16) ++step_;
  if (step < kPauseYields) {
    std::this_thread::yield();
    return;
  }
  const long long micros =
      std::min(kFirstSleepUs << (step - kPauseYields), kLongestSleepUs);
  std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

}  // namespace tandry
