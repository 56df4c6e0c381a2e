// The whole-stream loops: a sender's and a receiver's, with the protocol
// that both ends of every Tandry host speak.
#include "hoststream.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include <QtCore/QCoreApplication>

#include "sharedkey.h"
#include "tandryfileimp.h"

namespace tandry {

namespace {

// A look at the attach count costs a system call, so a side that waits looks
// at most this often; a dead peer is still seen well within 2 s.
constexpr std::int64_t kPeerLookMs = 20;
// A receiver attaches for a moment while a sender's Create runs and its
// Open fails, so the count says that a receiver is there only on this many
// looks in a row (or once it has taken bytes).
constexpr int kLooksThatShowAReceiver = 3;
// Where the attach count is unknown, an empty ring after the end mark that
// stays unconfirmed this long is taken as taken by a receiver that does not
// confirm.
constexpr std::int64_t kUnconfirmedGraceMs = 2000;
constexpr int kLongestPass = 1024 * 1024;
// A sender whose source failed before any receiver came keeps its stopped
// channel this long, so that a receiver started with it learns of the stop
// instead of waiting for its timeout.
constexpr std::int64_t kLateReceiverMs = 2000;

// A receiver's claim on a stream: its process id, which no other live
// process has and which is never 0.
std::int32_t claimToken() {
  return static_cast<std::int32_t>(QCoreApplication::applicationPid());
}

// What a receiver stores as the announced size once it holds exactly
// `size` bytes: its complement, negative for every size a sender announces,
// so that no sender and no process that only opens the channel leaves it
// there by accident. -1 (nothing announced) answers the empty stream.
constexpr std::int64_t confirmationOf(std::int64_t size) { return ~size; }

// One pass moves at most a quarter of the ring, so that the peer works on
// one part while this side works on another, and at most 1 MiB.
int passBound(int capacity) {
  return std::min(kLongestPass, std::max(capacity / 4, 4096));
}

// The state that both loops share: the clock of the timeout, the peer's
// looks, the waiting callback and the result.
class Call {
 public:
  Call(TandryFileImp& imp, const TandryStreamOptions& options,
       TandryStreamResult& result)
      : file(imp), channel(imp), options_(options), result_(result) {
    result_.status = TANDRY_STREAM_BAD_ARGUMENTS;
    result_.bytes = 0;
    result_.announced = -1;
    result_.systemError = 0;
    touch();
  }

  TandryFileImp& file;
  HostChannel channel;
  Pause pause;

  void touch() { lastProgressMs_ = nowMs(); }
  bool timedOut() const {
    return options_.timeoutMs > 0 &&
           nowMs() - lastProgressMs_ > options_.timeoutMs;
  }
  bool lookDue() { return due(lastLookMs_); }
  // The same for the look at who owns the key's objects, while a receiver
  // waits for its channel.
  bool ownerLookDue() { return due(lastOwnerLookMs_); }
  void waiting(int state) {
    if (state == waiting_) return;
    waiting_ = state;
    if (options_.waiting != nullptr) options_.waiting(options_.context, state);
  }
  void moved(std::int64_t bytes) {
    result_.bytes = bytes;
    touch();
    pause.reset();
    if (options_.progress != nullptr)
      options_.progress(options_.context, bytes, result_.announced);
  }
  // The receiver took bytes after the last one went in: progress of the
  // end, with the count unchanged.
  void drained() {
    touch();
    pause.reset();
    if (options_.progress != nullptr)
      options_.progress(options_.context, result_.bytes, result_.announced);
  }
  // The host's word before a receiver confirms; no hook confirms.
  bool hostConfirms() {
    return options_.confirm == nullptr || options_.confirm(options_.context);
  }
  void announce(std::int64_t size) { result_.announced = size; }
  // The largest stream a receiver takes, or -1 for any.
  std::int64_t sizeLimit() const {
    return options_.maxSize > 0 ? options_.maxSize : -1;
  }
  std::int64_t announced() const { return result_.announced; }

  int end(int status, std::uint32_t error = 0) {
    result_.status = status;
    result_.systemError = error;
    return status;
  }
  // Ends the transfer for the peer too, so that it never waits on this side.
  int fail(int status, std::uint32_t error = 0) {
    file.Stop();
    return end(status, error);
  }

 private:
  const TandryStreamOptions& options_;
  TandryStreamResult& result_;
  bool due(std::int64_t& lastMs) {
    const std::int64_t now = nowMs();
    if (now - lastMs < kPeerLookMs) return false;
    lastMs = now;
    return true;
  }

  std::int64_t lastProgressMs_ = 0;
  std::int64_t lastLookMs_ = -kPeerLookMs;
  std::int64_t lastOwnerLookMs_ = -kPeerLookMs;
  int waiting_ = -1;
};

// A count above two may be a moment's: a process whose Open fails attaches
// for an instant, and on Windows a process of an older build that asks for
// the count opens a handle of its own to do so. A second receiver stays; so
// the count must
// stay above two over a few looks a little apart before this receiver takes
// itself for the second.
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

// An empty ring and the confirmation of `size`, as one moment of the record
// shows them; a look that failed confirms nothing.
bool confirms(const RecordLook& now, std::int64_t size) {
  return now.ok && now.held == 0 && now.isoSize == confirmationOf(size);
}

// The sender's view of its receiver: none yet, there, or gone.
class ReceiverWatch {
 public:
  bool seen = false;

  // Bytes gone from the ring mean that a receiver took them.
  void sawHeld(std::int32_t heldBefore, std::int64_t written) {
    if (heldBefore >= 0 && heldBefore < written) seen = true;
  }
  // One look at the attach count; true when a receiver that was there has
  // gone. Before the end mark of its own, a sender also takes the end mark
  // that a receiver's release sets as a sign that one came and went between
  // two looks.
  bool gone(Call& call, bool flushed) {
    const int attached = call.channel.peerCount();
    if (attached >= 2) {
      if (++looksWithPeer_ >= kLooksThatShowAReceiver && !seen) {
        seen = true;
        call.touch();
      }
      return false;
    }
    looksWithPeer_ = 0;
    if (attached < 0) return false;
    // A receiver of this layer claims the stream as it comes, so one that
    // was killed before any look saw it is told all the same.
    if (call.channel.claimant() != 0) seen = true;
    const bool came = seen || (!flushed && call.file.IsEnd() != 0);
    return came && call.file.IsStoped() == 0;
  }

 private:
  int looksWithPeer_ = 0;
};

// After a failure that no receiver has seen yet: keeps the stopped channel
// until a receiver has come and gone (it finds the stop mark and ends so),
// for at most kLateReceiverMs, or until the host stops the call.
void awaitLateReceiver(Call& call) {
  const std::int64_t start = nowMs();
  bool came = false;
  call.pause.reset();
  while (nowMs() - start < kLateReceiverMs && !call.channel.stopRequested()) {
    const int attached = call.channel.peerCount();
    if (attached < 0) return;
    if (attached >= 2) came = true;
    if (came && attached == 1) return;
    call.pause.wait();
  }
}

}  // namespace

int sendStream(TandryFileImp& file, const char* key, int ringBytes,
               StreamSource& source, const TandryStreamOptions& options,
               TandryStreamResult& result) {
  Call call(file, options, result);
  if (call.channel.stopRequested()) return call.end(TANDRY_STREAM_STOPPED_HERE);
  if (file.Create(key, ringBytes) != 1)
    return call.end(TANDRY_STREAM_CHANNEL_FAILED, file.SegmentError());
  std::int64_t announced =
      options.announcedSize >= 0 ? options.announcedSize : source.size();
  call.announce(announced);
  if (announced >= 0 && !file.SetISOSize(announced))
    return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
  const int bound = passBound(call.channel.capacity());
  ReceiverWatch receiver;
  std::int64_t done = 0;
  call.waiting(TANDRY_WAIT_FOR_RECEIVER);

  for (bool ended = false; !ended;) {
    if (call.channel.stopRequested())
      return call.fail(TANDRY_STREAM_STOPPED_HERE);
    if (file.IsStoped() != 0) {
      // A receiver that holds every announced byte confirms and stops: the
      // end of a transfer whose last source read has not come yet.
      if (announced >= 0 && done >= announced &&
          confirms(call.channel.look(), announced))
        return call.end(TANDRY_STREAM_CONFIRMED);
      return call.end(TANDRY_STREAM_STOPPED_BY_PEER);
    }
    const std::int64_t left = announced >= 0 ? announced - done : INT_MAX;
    if (left <= 0) break;
    const PassResult pass =
        source.pass(call.channel, int(std::min<std::int64_t>(bound, left)));
    receiver.sawHeld(pass.heldBefore, done);
    if (receiver.seen) call.waiting(TANDRY_WAIT_NONE);
    switch (pass.kind) {
      case PassResult::Moved:
        done += pass.moved;
        call.moved(done);
        continue;
      case PassResult::SourceEnded:
        ended = true;
        continue;
      case PassResult::MoveFailed:
        call.fail(TANDRY_STREAM_SOURCE_FAILED, source.error);
        if (!receiver.seen && call.channel.claimant() == 0)
          awaitLateReceiver(call);
        return TANDRY_STREAM_SOURCE_FAILED;
      case PassResult::ChannelFailed:
        return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
      case PassResult::Nothing:
      case PassResult::Busy:
        break;
    }
    // A quiet source leaves no byte uncommitted, where the receiver would
    // not see it until the source gives more.
    if (!call.channel.commit()) return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
    if (call.lookDue()) {
      // Bytes that left the ring while the source was quiet show a receiver
      // that the attach count may have had no time to show: one killed a
      // moment after it came.
      if (!receiver.seen && done > 0)
        receiver.sawHeld(file.GetLeftData(), done);
      if (receiver.gone(call, false)) return call.fail(TANDRY_STREAM_PEER_GONE);
    }
    if (call.timedOut()) return call.fail(TANDRY_STREAM_TIMEOUT);
    // A source that waited for input has paused already.
    if (pass.kind == PassResult::Nothing) call.pause.wait();
  }

  // The last pass's bytes are in the record before the size and the end
  // mark go out.
  if (!call.channel.commit()) return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
  // The final size goes out before the end mark, also when it was known
  // from the start: a receiver ends well only with exactly that count,
  // whoever else sets the end mark (any object's release does).
  const bool shortStream = announced >= 0 && done < announced;
  const std::int64_t size = announced >= 0 ? announced : done;
  if (announced < 0) {
    if (!file.SetISOSize(size)) return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
    call.announce(size);
    call.moved(done);  // the host learns the size that went out
  }
  if (file.Flush() != 1) return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
  call.waiting(receiver.seen ? TANDRY_WAIT_FOR_CONFIRMATION
                             : TANDRY_WAIT_FOR_RECEIVER);
  const int shortOrDone =
      shortStream ? TANDRY_STREAM_SHORT : TANDRY_STREAM_UNCONFIRMED;
  int lastHeld = -1;
  std::int64_t emptySinceMs = -1;
  call.pause.reset();
  for (;;) {
    // One lock pair a look, for the fill and the confirmation. A look that
    // fails counts the ring as empty.
    const RecordLook now = call.channel.look();
    const int held = now.held;
    if (!shortStream && confirms(now, size))
      return call.end(TANDRY_STREAM_CONFIRMED);
    // A stream short of its size is confirmed by nobody: it ends once a
    // receiver has taken every byte there was, and the receiver learns from
    // this side's leaving that nothing more comes.
    if (shortStream && held == 0 && (receiver.seen || file.IsStoped() != 0))
      return call.end(TANDRY_STREAM_SHORT);
    if (call.channel.stopRequested())
      return call.fail(TANDRY_STREAM_STOPPED_HERE);
    if (file.IsStoped() != 0) {
      // Asked again: the receiver may have confirmed and stopped after the
      // looks above.
      const RecordLook last = call.channel.look();
      if (!shortStream && confirms(last, size))
        return call.end(TANDRY_STREAM_CONFIRMED);
      return call.end(last.held == 0 ? shortOrDone
                                     : TANDRY_STREAM_STOPPED_BY_PEER);
    }
    if (held != lastHeld) {
      if (lastHeld >= 0 && held < lastHeld) receiver.seen = true;
      if (receiver.seen)
        call.waiting(held == 0 ? TANDRY_WAIT_DRAINED
                               : TANDRY_WAIT_FOR_CONFIRMATION);
      if (lastHeld >= 0) call.drained();
      lastHeld = held;
      call.touch();
      call.pause.reset();
    }
    if (call.lookDue()) {
      const int attached = call.channel.peerCount();
      if (receiver.gone(call, true)) {
        const RecordLook last = call.channel.look();
        if (!shortStream && confirms(last, size))
          return call.end(TANDRY_STREAM_CONFIRMED);
        // A receiver of the twelve operations that took every byte and left
        // is told to nobody: the stop mark stays unset, so that it still
        // says whether the receiver itself stopped the transfer before it
        // went. One of this layer that left unconfirmed died on the way
        // (in its sync or its confirm hook).
        if (last.held == 0 && last.claimant == 0) return call.end(shortOrDone);
        return call.fail(TANDRY_STREAM_PEER_GONE);
      }
      if (attached < 0 && held == 0 && (done > 0 || receiver.seen)) {
        if (emptySinceMs < 0) emptySinceMs = nowMs();
        if (nowMs() - emptySinceMs >= kUnconfirmedGraceMs)
          return call.end(shortOrDone);
      }
    }
    if (call.timedOut()) return call.fail(TANDRY_STREAM_TIMEOUT);
    call.pause.wait();
  }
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
Admission admit(Call& call, std::int32_t token, bool waitedForChannel) {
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

int receiveStream(TandryFileImp& file, const char* key, StreamSink& sink,
                  const TandryStreamOptions& options,
                  TandryStreamResult& result) {
  Call call(file, options, result);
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
      if (admission == Admission::Taken) break;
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
      if ((why == ENOENT || why == ENOTDIR) && tandry::temporaryFolderMissing())
        return call.end(TANDRY_STREAM_CHANNEL_FAILED, why);
      waitedForChannel = true;
    }
    if (call.timedOut())
      return call.end(leftoverSeen ? TANDRY_STREAM_NOT_LIVE
                                   : TANDRY_STREAM_TIMEOUT);
    call.pause.wait();
  }
  call.waiting(TANDRY_WAIT_NONE);
  call.touch();
  call.pause.reset();
  const int bound = passBound(call.channel.capacity());
  const std::int64_t limit = call.sizeLimit();
  std::int64_t got = 0;
  bool lastLook = false;
  for (;;) {
    const std::int64_t announced = call.announced();
    // A size that comes after more bytes than it, however the pass that
    // brought it ended, is never confirmed: only the count itself ends the
    // stream well.
    if (announced >= 0 && got > announced)
      return call.fail(TANDRY_STREAM_SIZE_MISMATCH);
    if (announced >= 0 && got == announced) break;
    if (call.channel.stopRequested())
      return call.fail(TANDRY_STREAM_STOPPED_HERE);
    if (file.IsStoped() != 0) return call.end(TANDRY_STREAM_STOPPED_BY_PEER);
    // Before the size is known, no more than the limit reaches the sink.
    std::int64_t left = announced >= 0 ? announced - got : INT_MAX;
    if (limit >= 0) left = std::min(left, limit - got);
    const PassResult pass =
        sink.pass(call.channel, int(std::min<std::int64_t>(bound, left)),
                  announced, limit);
    const bool looked = pass.heldBefore >= 0;
    // A negative size other than -1 is a confirmation, not a size.
    if (looked && announced < 0 && pass.isoSize >= 0) {
      call.announce(pass.isoSize);
      // A size that comes after the last byte reaches the host too.
      if (pass.kind != PassResult::Moved) call.moved(got);
    }
    const std::int64_t size = call.announced();
    if (looked && announced >= 0 && pass.isoSize != announced)
      return call.fail(TANDRY_STREAM_SIZE_MISMATCH);
    if (size >= 0 && limit >= 0 && size > limit)
      return call.fail(TANDRY_STREAM_REFUSED_HERE);
    switch (pass.kind) {
      case PassResult::Moved:
        got += pass.moved;
        call.moved(got);
        lastLook = false;
        // Bytes past the size announced after them: no count but the
        // announced one is ever confirmed.
        if (size >= 0 && got > size)
          return call.fail(TANDRY_STREAM_SIZE_MISMATCH);
        continue;
      case PassResult::MoveFailed:
        return call.fail(TANDRY_STREAM_SINK_FAILED, sink.error);
      case PassResult::ChannelFailed:
        return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
      case PassResult::SourceEnded:
      case PassResult::Busy:
        // The sink takes nothing now. The room of what it took already goes
        // back to the sender meanwhile, and a sender killed while the sink
        // is slow is seen all the same. An end mark is left for the sink to
        // catch up with.
        if (!call.channel.commit())
          return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
        if (call.lookDue() && senderKilled(file, call.channel.peerCount()))
          return call.fail(TANDRY_STREAM_PEER_GONE);
        if (call.timedOut()) return call.fail(TANDRY_STREAM_TIMEOUT);
        call.pause.wait();
        continue;
      case PassResult::Nothing:
        break;
    }
    // With the limit reached and the size still unknown, bytes still held
    // make the stream longer than the receiver takes.
    if (limit >= 0 && got >= limit && pass.heldBefore > 0)
      return call.fail(TANDRY_STREAM_REFUSED_HERE);
    if (lastLook || call.lookDue()) {
      // Any object's release sets the end mark, so an empty ring after it is
      // the end only once the sender has left too. Where the count is
      // unknown, an end mark with a size announced is taken as the end: then
      // a process that only opens and releases the channel can end a
      // transfer short, never make it pass.
      const int attached = call.channel.peerCount();
      const bool endMark = file.IsEnd() != 0;
      if (endMark && (attached == 1 || (attached < 0 && announced >= 0))) {
        // One more pass first, for a size or bytes that the sender left
        // just before it went.
        if (lastLook) return call.fail(TANDRY_STREAM_SHORT);
        lastLook = true;
        continue;
      }
      if (senderKilled(file, attached))
        return call.fail(TANDRY_STREAM_PEER_GONE);
    }
    if (call.timedOut()) return call.fail(TANDRY_STREAM_TIMEOUT);
    call.pause.wait();
  }
  // The last pass is committed before anything confirms: the sender takes
  // a confirmation only from a ring that holds nothing. Bytes still held
  // beyond the size, or a size that changed, make the stream another one
  // than was announced.
  if (!call.channel.commit()) return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
  const std::int64_t size = call.announced();
  const RecordLook end = call.channel.look();
  if (!end.ok) return call.fail(TANDRY_STREAM_CHANNEL_FAILED);
  if (end.held != 0 || end.isoSize != size)
    return call.fail(TANDRY_STREAM_SIZE_MISMATCH);
  if (!sink.sync()) return call.fail(TANDRY_STREAM_SINK_FAILED, sink.error);
  if (!call.hostConfirms()) return call.fail(TANDRY_STREAM_REFUSED_HERE);
  // The bytes are in the sink: the sender learns that this receiver holds
  // exactly the size it announced, and only while that is still the size.
  if (!call.channel.confirm(size, confirmationOf(size)))
    return call.fail(TANDRY_STREAM_SIZE_MISMATCH);
  file.Stop();
  return call.end(TANDRY_STREAM_CONFIRMED);
}

}  // namespace tandry
