// The receiver's whole-stream call: it finds a live channel under the key
// and claims its stream, receives the bytes, and confirms that it holds
// exactly the size announced.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include <QtCore/QCoreApplication>

#include "hoststream.h"
#include "hoststream_call.h"
#include "keyobjects.h"
#include "tandryfileimp.h"

namespace tandry {

namespace {

// A receiver's claim on a stream: its process id, which no other live
// process has and which is never 0.
std::int32_t claimToken() {
  return static_cast<std::int32_t>(QCoreApplication::applicationPid());
}

// A count above two may be a moment's: a process whose Open fails attaches
// for an instant, and on Windows a process of an older build that asks for
// the count opens a handle of its own to do so. A second receiver stays; so
// the count must stay above two over a few looks a little apart before this
// receiver takes itself for the second.
bool crowdedOnEveryLook(const HostChannel& channel) {
  constexpr int kLooks = 4;
  constexpr int kApartMs = 2;
  for (int look = 0; look < kLooks; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kApartMs));
    if (channel.peerCount() <= 2) return false;
  }
  return true;
}

// A sender's release sets the end mark, so a count of 1 without it (and
// without a stop) means that the sender was killed.
bool senderKilled(TandryFileImp& file, int attached) {
  return attached == 1 && file.IsEnd() == 0 && file.IsStoped() == 0;
}

// What a receiver makes of a channel that it has just opened.
enum class Admission {
  Taken,           // the stream is this receiver's (claimed)
  PassedOver,      // not a live stream: wait for the next sender
  SecondReceiver,  // another receiver has it, and its sender is there
  StoppedBySender  // the sender stopped before any receiver came
};

// The receiver's claim decides whose a stream is, so that two receivers
// never share one and a receiver never takes another for its sender:
//
// - nobody else held the channel: a killed producer's leftover;
// - claimed by another receiver: its stream, never this one's. Ended
//   (confirmed or stopped), it is an earlier stream whose channel lingers.
//   Live and made while this receiver waited for a channel, it went to a
//   rival that was quicker: this one is the second receiver. Else, held by
//   only that claimer and this receiver, its producer is gone; held by
//   more, the claimer has it with its sender there;
// - unclaimed but confirmed: an earlier stream of a receiver that predates
//   the claim; unclaimed and stopped with one other process there: its
//   sender failed before any receiver came, which ends this one too.
//
// An unclaimed channel that more than one other process holds for longer
// than a moment has a receiver that predates the claim (or one of the
// twelve operations): the claim is given back and the stream left to it.
Admission admit(StreamCall& call, std::int32_t token, bool waitedForChannel) {
  const int attached = call.channel.peerCount();
  if (attached == 1) return Admission::PassedOver;
  const ClaimLook found = call.channel.claim(token);
  // A lock that cannot be taken as the receiver comes is that of a channel
  // whose last users are leaving it: an ended stream, looked at again.
  if (!found.ok) return Admission::PassedOver;
  if (!found.claimed) {
    const bool ended = found.stopped || found.isoSize < -1;
    if (found.claimant != 0) {
      if (ended) return Admission::PassedOver;
      // Another object of this process, which the attach count cannot
      // tell apart from this one, or a rival that was quicker.
      if (found.claimant == token || waitedForChannel)
        return Admission::SecondReceiver;
      if (attached == 2) return Admission::PassedOver;
      return Admission::SecondReceiver;
    }
    if (found.stopped && found.isoSize >= -1 && attached <= 2)
      return Admission::StoppedBySender;
    return Admission::PassedOver;
  }
  if (attached > 2 && crowdedOnEveryLook(call.channel)) {
    call.channel.unclaim(token);
    return Admission::SecondReceiver;
  }
  return Admission::Taken;
}

// Waits until a channel under `key` holds a live stream and claims it.
// Ends the call when the host stops it, when the stream is another
// receiver's or its sender stopped it, when another user's objects hold
// the key, when this process cannot map the channel's ring, or at the
// timeout.
Ending findLiveChannel(StreamCall& call, const char* key) {
  TandryFileImp& file = call.file;
  const std::int32_t token = claimToken();
  bool leftoverSeen = false;
  // Whether this receiver found no channel under the key at some look: a
  // stream that it finds claimed afterwards began while it waited.
  bool waitedForChannel = false;
  int theirLooks = 0;  // looks in a row that found another user's objects
  call.waiting(TANDRY_WAIT_FOR_CHANNEL);
  for (;;) {
    if (call.channel.stopRequested())
      return call.end(TANDRY_STREAM_STOPPED_HERE);
    if (file.Open(key) == 1) {
      const Admission admission = admit(call, token, waitedForChannel);
      if (admission == Admission::Taken) return std::nullopt;
      // Leaving sets the end mark, which the receiver in charge does not
      // take for the end while its sender is there; the stop mark stays as
      // it was.
      call.channel.leave();
      switch (admission) {
        case Admission::SecondReceiver:
          return call.end(TANDRY_STREAM_SECOND_RECEIVER);
        case Admission::StoppedBySender:
          return call.end(TANDRY_STREAM_STOPPED_BY_PEER);
        case Admission::Taken:
        case Admission::PassedOver:
          break;
      }
      // Its stream is never taken as live; leaving it as its last user
      // removes it, and a new sender's Create would too.
      if (!leftoverSeen) {
        leftoverSeen = true;
        call.touch();
      }
      call.waiting(TANDRY_WAIT_NOT_LIVE);
    } else if (const std::uint32_t refusal = file.RingMapRefusal()) {
      // A ring that this process cannot map never opens here, however long
      // it waits: said at once, with the system's reason.
      call.channel.leave();
      return call.end(TANDRY_STREAM_CHANNEL_FAILED, refusal);
    } else {
      // Another user's objects under the key: no sender of this user can
      // make the channel there (Create refuses them), so the wait for one
      // would never end. Looked at as often as the peer is, and believed
      // on two looks in a row: while a channel of this user is being made
      // or taken down, its objects are there in part for a moment.
      if (call.ownerLookDue())
        theirLooks = call.channel.keyHeldByAnotherUser() ? theirLooks + 1 : 0;
      // A failed Open may leave the object half attached.
      call.channel.leave();
      if (theirLooks >= 2) return call.end(TANDRY_STREAM_CHANNEL_FAILED);
      // No temporary folder: no sender can ever make the channel.
      const std::uint32_t why = file.OpenError();
      if ((why == ENOENT || why == ENOTDIR) && temporaryFolderMissing())
        return call.end(TANDRY_STREAM_CHANNEL_FAILED, why);
      waitedForChannel = true;
    }
    if (call.timedOut())
      return call.end(leftoverSeen ? TANDRY_STREAM_NOT_LIVE
                                   : TANDRY_STREAM_TIMEOUT);
    call.pause.wait();
  }
}

// The receiving of a claimed stream, up to the confirmation.
class Receiver {
 public:
  Receiver(StreamCall& call, StreamSink& sink)
      : call_(call),
        file_(call.file),
        sink_(sink),
        bound_(passBound(call.channel.capacity())),
        limit_(call.sizeLimit()) {}

  // Receives until the sink holds every announced byte.
  Ending receiveBytes();
  // Tells the sender that the sink holds exactly the size it announced.
  int confirmReceipt();

 private:
  // The host's stop and the sender's, looked at before each pass.
  Ending stopSeen();
  // The most that the next pass may move: before the size is known, no more
  // than the limit reaches the sink.
  int nextBound(std::int64_t announced) const;
  // Learns the size that the pass found, and ends the call where it is not
  // the one announced before or is above the limit.
  Ending learnSize(const PassResult& pass, std::int64_t announced);
  Ending took(int bytes);
  // The sink took nothing now.
  Ending whileSinkBusy();
  // The ring held nothing: looks for the end of the stream and the sender,
  // then pauses.
  Ending whileRingEmpty(const PassResult& pass, std::int64_t announced);

  StreamCall& call_;
  TandryFileImp& file_;
  StreamSink& sink_;
  const int bound_;
  const std::int64_t limit_;
  std::int64_t got_ = 0;
  // An end mark was seen with the sender gone: one more pass, for what it
  // left just before it went, then the stream ends short.
  bool lastLook_ = false;
};

Ending Receiver::stopSeen() {
  if (call_.channel.stopRequested())
    return call_.fail(TANDRY_STREAM_STOPPED_HERE);
  if (file_.IsStoped() != 0) return call_.end(TANDRY_STREAM_STOPPED_BY_PEER);
  return std::nullopt;
}

int Receiver::nextBound(std::int64_t announced) const {
  std::int64_t left = announced >= 0 ? announced - got_ : INT_MAX;
  if (limit_ >= 0) left = std::min(left, limit_ - got_);
  return int(std::min<std::int64_t>(bound_, left));
}

Ending Receiver::receiveBytes() {
  call_.waiting(TANDRY_WAIT_NONE);
  call_.touch();
  call_.pause.reset();
  for (;;) {
    const std::int64_t announced = call_.announced();
    // A size that comes after more bytes than it, however the pass that
    // brought it ended, is never confirmed: only the count itself ends the
    // stream well.
    if (announced >= 0 && got_ > announced)
      return call_.fail(TANDRY_STREAM_SIZE_MISMATCH);
    if (announced >= 0 && got_ == announced) return std::nullopt;
    if (const Ending ending = stopSeen()) return ending;
    const PassResult pass =
        sink_.pass(call_.channel, nextBound(announced), announced, limit_);
    if (const Ending ending = learnSize(pass, announced)) return ending;
    Ending ending;
    switch (pass.kind) {
      case PassResult::Moved:
        ending = took(pass.moved);
        break;
      case PassResult::MoveFailed:
        return call_.fail(TANDRY_STREAM_SINK_FAILED, sink_.error);
      case PassResult::ChannelFailed:
        return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
      case PassResult::SourceEnded:
      case PassResult::Busy:
        ending = whileSinkBusy();
        break;
      case PassResult::Nothing:
        ending = whileRingEmpty(pass, announced);
        break;
    }
    if (ending) return ending;
  }
}

Ending Receiver::learnSize(const PassResult& pass, std::int64_t announced) {
  const bool looked = pass.heldBefore >= 0;
  // A negative size other than -1 is a confirmation, not a size.
  if (looked && announced < 0 && pass.isoSize >= 0) {
    call_.announce(pass.isoSize);
    // A size that comes after the last byte reaches the host too.
    if (pass.kind != PassResult::Moved) call_.moved(got_);
  }
  const std::int64_t size = call_.announced();
  if (looked && announced >= 0 && pass.isoSize != announced)
    return call_.fail(TANDRY_STREAM_SIZE_MISMATCH);
  if (size >= 0 && limit_ >= 0 && size > limit_)
    return call_.fail(TANDRY_STREAM_REFUSED_HERE);
  return std::nullopt;
}

Ending Receiver::took(int bytes) {
  got_ += bytes;
  call_.moved(got_);
  lastLook_ = false;
  // Bytes past the size announced after them: no count but the announced
  // one is ever confirmed.
  const std::int64_t size = call_.announced();
  if (size >= 0 && got_ > size) return call_.fail(TANDRY_STREAM_SIZE_MISMATCH);
  return std::nullopt;
}

Ending Receiver::whileSinkBusy() {
  // The room of what the sink took already goes back to the sender
  // meanwhile, and a sender killed while the sink is slow is seen all the
  // same. An end mark is left for the sink to catch up with.
  if (!call_.channel.commit()) return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
  if (call_.lookDue() && senderKilled(file_, call_.channel.peerCount()))
    return call_.fail(TANDRY_STREAM_PEER_GONE);
  if (call_.timedOut()) return call_.fail(TANDRY_STREAM_TIMEOUT);
  call_.pause.wait();
  return std::nullopt;
}

Ending Receiver::whileRingEmpty(const PassResult& pass,
                                std::int64_t announced) {
  // With the limit reached and the size still unknown, bytes still held
  // make the stream longer than the receiver takes.
  if (limit_ >= 0 && got_ >= limit_ && pass.heldBefore > 0)
    return call_.fail(TANDRY_STREAM_REFUSED_HERE);
  if (lastLook_ || call_.lookDue()) {
    // Any object's release sets the end mark, so an empty ring after it is
    // the end only once the sender has left too. Where the count is
    // unknown, an end mark with a size announced is taken as the end: then
    // a process that only opens and releases the channel can end a transfer
    // short, never make it pass.
    const int attached = call_.channel.peerCount();
    const bool endMark = file_.IsEnd() != 0;
    if (endMark && (attached == 1 || (attached < 0 && announced >= 0))) {
      if (lastLook_) return call_.fail(TANDRY_STREAM_SHORT);
      lastLook_ = true;
      return std::nullopt;  // the one more pass, at once
    }
    if (senderKilled(file_, attached))
      return call_.fail(TANDRY_STREAM_PEER_GONE);
  }
  if (call_.timedOut()) return call_.fail(TANDRY_STREAM_TIMEOUT);
  call_.pause.wait();
  return std::nullopt;
}

int Receiver::confirmReceipt() {
  // The last pass is committed before anything confirms: the sender takes
  // a confirmation only from a ring that holds nothing. Bytes still held
  // beyond the size, or a size that changed, make the stream another one
  // than was announced.
  if (!call_.channel.commit()) return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
  const std::int64_t size = call_.announced();
  const RecordLook end = call_.channel.look();
  if (!end.ok) return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
  if (end.held != 0 || end.isoSize != size)
    return call_.fail(TANDRY_STREAM_SIZE_MISMATCH);
  if (!sink_.sync()) return call_.fail(TANDRY_STREAM_SINK_FAILED, sink_.error);
  if (!call_.hostConfirms()) return call_.fail(TANDRY_STREAM_REFUSED_HERE);
  // The bytes are in the sink: the sender learns that this receiver holds
  // exactly the size it announced, and only while that is still the size.
  if (!call_.channel.confirm(size, confirmationOf(size)))
    return call_.fail(TANDRY_STREAM_SIZE_MISMATCH);
  file_.Stop();
  return call_.end(TANDRY_STREAM_CONFIRMED);
}

}  // namespace

int receiveStream(TandryFileImp& file, const char* key, StreamSink& sink,
                  const TandryStreamOptions& options,
                  TandryStreamResult& result) {
  StreamCall call(file, options, result);
  if (const Ending ending = findLiveChannel(call, key)) return *ending;
  Receiver receiver(call, sink);
  if (const Ending ending = receiver.receiveBytes()) return *ending;
  return receiver.confirmReceipt();
}

}  // namespace tandry
