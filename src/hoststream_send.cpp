// The sender's whole-stream call: it makes the channel, sends the source's
// bytes, puts out the size and the end mark, and waits for the receiver to
// confirm that it holds them all.
#include <algorithm>
#include <climits>

#include "hoststream.h"
#include "hoststream_call.h"
#include "tandryfileimp.h"

namespace tandry {

namespace {

// A receiver attaches for a moment while a sender's Create runs and its
// Open fails, so the count says that a receiver is there only on this many
// looks in a row (or once it has taken bytes).
constexpr int kLooksThatShowAReceiver = 3;
// Where the attach count is unknown, an empty ring after the end mark that
// stays unconfirmed this long is taken as taken by a receiver that does not
// confirm.
constexpr std::int64_t kUnconfirmedGraceMs = 2000;
// A sender whose source failed before any receiver came keeps its stopped
// channel this long, so that a receiver started with it learns of the stop
// instead of waiting for its timeout.
constexpr std::int64_t kLateReceiverMs = 2000;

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
  bool gone(StreamCall& call, bool flushed) {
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
void awaitLateReceiver(StreamCall& call) {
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

class Sender {
 public:
  Sender(StreamCall& call, StreamSource& source)
      : call_(call), file_(call.file), source_(source) {}

  // Makes the channel and announces the size that is known before the
  // first byte: the host's, else the source's.
  Ending open(const char* key, int ringBytes,
              const TandryStreamOptions& options);
  // Sends until the source ends or every announced byte is in the ring.
  Ending sendBytes();
  // Puts out the final size and the end mark.
  Ending markEnd();
  // Waits until the receiver has confirmed, or the stream ended otherwise.
  int awaitConfirmation();

 private:
  // The stop marks, looked at before each pass.
  Ending stopSeenWhileSending();
  // After a pass that moved nothing: commits, looks at the receiver, and
  // pauses where the ring had no room.
  Ending whileSourceQuiet(const PassResult& pass);
  // The receiver stopped the transfer after the end mark.
  int endOnPeerStop();
  // The receiver left after the end mark.
  int endOnReceiverGone();
  // What the end is when no confirmation comes.
  int shortOrDone() const {
    return shortStream_ ? TANDRY_STREAM_SHORT : TANDRY_STREAM_UNCONFIRMED;
  }
  bool confirmedBy(const RecordLook& now) const {
    return !shortStream_ && confirms(now, size_);
  }

  StreamCall& call_;
  TandryFileImp& file_;
  StreamSource& source_;
  ReceiverWatch receiver_;
  std::int64_t announced_ = -1;  // before the first byte, -1: unknown
  std::int64_t done_ = 0;
  int bound_ = 0;
  // Set by markEnd: the size that went out, and whether fewer bytes than
  // announced did.
  std::int64_t size_ = -1;
  bool shortStream_ = false;
};

Ending Sender::open(const char* key, int ringBytes,
                    const TandryStreamOptions& options) {
  if (call_.channel.stopRequested())
    return call_.end(TANDRY_STREAM_STOPPED_HERE);
  if (file_.Create(key, ringBytes) != 1)
    return call_.end(TANDRY_STREAM_CHANNEL_FAILED, file_.SegmentError());
  announced_ =
      options.announcedSize >= 0 ? options.announcedSize : source_.size();
  call_.announce(announced_);
  if (announced_ >= 0 && !file_.SetISOSize(announced_))
    return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
  bound_ = passBound(call_.channel.capacity());
  call_.waiting(TANDRY_WAIT_FOR_RECEIVER);
  return std::nullopt;
}

Ending Sender::stopSeenWhileSending() {
  if (call_.channel.stopRequested())
    return call_.fail(TANDRY_STREAM_STOPPED_HERE);
  if (file_.IsStoped() == 0) return std::nullopt;
  // A receiver that holds every announced byte confirms and stops: the end
  // of a transfer whose last source read has not come yet.
  if (announced_ >= 0 && done_ >= announced_ &&
      confirms(call_.channel.look(), announced_))
    return call_.end(TANDRY_STREAM_CONFIRMED);
  return call_.end(TANDRY_STREAM_STOPPED_BY_PEER);
}

Ending Sender::sendBytes() {
  for (;;) {
    if (const Ending ending = stopSeenWhileSending()) return ending;
    const std::int64_t left = announced_ >= 0 ? announced_ - done_ : INT_MAX;
    if (left <= 0) return std::nullopt;
    const PassResult pass =
        source_.pass(call_.channel, int(std::min<std::int64_t>(bound_, left)));
    receiver_.sawHeld(pass.heldBefore, done_);
    if (receiver_.seen) call_.waiting(TANDRY_WAIT_NONE);
    switch (pass.kind) {
      case PassResult::Moved:
        done_ += pass.moved;
        call_.moved(done_);
        continue;
      case PassResult::SourceEnded:
        return std::nullopt;
      case PassResult::MoveFailed:
        call_.fail(TANDRY_STREAM_SOURCE_FAILED, source_.error);
        if (!receiver_.seen && call_.channel.claimant() == 0)
          awaitLateReceiver(call_);
        return TANDRY_STREAM_SOURCE_FAILED;
      case PassResult::ChannelFailed:
        return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
      case PassResult::Nothing:
      case PassResult::Busy:
        if (const Ending ending = whileSourceQuiet(pass)) return ending;
        continue;
    }
  }
}

Ending Sender::whileSourceQuiet(const PassResult& pass) {
  // A quiet source leaves no byte uncommitted, where the receiver would not
  // see it until the source gives more.
  if (!call_.channel.commit()) return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
  if (call_.lookDue()) {
    // Bytes that left the ring while the source was quiet show a receiver
    // that the attach count may have had no time to show: one killed a
    // moment after it came.
    if (!receiver_.seen && done_ > 0)
      receiver_.sawHeld(file_.GetLeftData(), done_);
    if (receiver_.gone(call_, false))
      return call_.fail(TANDRY_STREAM_PEER_GONE);
  }
  if (call_.timedOut()) return call_.fail(TANDRY_STREAM_TIMEOUT);
  // A source that waited for input has paused already.
  if (pass.kind == PassResult::Nothing) call_.pause.wait();
  return std::nullopt;
}

Ending Sender::markEnd() {
  // The last pass's bytes are in the record before the size and the end
  // mark go out.
  if (!call_.channel.commit()) return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
  // The final size goes out before the end mark, also when it was known
  // from the start: a receiver ends well only with exactly that count,
  // whoever else sets the end mark (any object's release does).
  shortStream_ = announced_ >= 0 && done_ < announced_;
  size_ = announced_ >= 0 ? announced_ : done_;
  if (announced_ < 0) {
    if (!file_.SetISOSize(size_))
      return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
    call_.announce(size_);
    call_.moved(done_);  // the host learns the size that went out
  }
  if (file_.Flush() != 1) return call_.fail(TANDRY_STREAM_CHANNEL_FAILED);
  return std::nullopt;
}

int Sender::awaitConfirmation() {
  call_.waiting(receiver_.seen ? TANDRY_WAIT_FOR_CONFIRMATION
                               : TANDRY_WAIT_FOR_RECEIVER);
  int lastHeld = -1;
  std::int64_t emptySinceMs = -1;
  call_.pause.reset();
  for (;;) {
    // One lock pair a look, for the fill and the confirmation. A look that
    // fails counts the ring as empty.
    const RecordLook now = call_.channel.look();
    const int held = now.held;
    if (confirmedBy(now)) return call_.end(TANDRY_STREAM_CONFIRMED);
    // A stream short of its size is confirmed by nobody: it ends once a
    // receiver has taken every byte there was, and the receiver learns from
    // this side's leaving that nothing more comes.
    if (shortStream_ && held == 0 && (receiver_.seen || file_.IsStoped() != 0))
      return call_.end(TANDRY_STREAM_SHORT);
    if (call_.channel.stopRequested())
      return call_.fail(TANDRY_STREAM_STOPPED_HERE);
    if (file_.IsStoped() != 0) return endOnPeerStop();
    if (held != lastHeld) {
      if (lastHeld >= 0 && held < lastHeld) receiver_.seen = true;
      if (receiver_.seen)
        call_.waiting(held == 0 ? TANDRY_WAIT_DRAINED
                                : TANDRY_WAIT_FOR_CONFIRMATION);
      if (lastHeld >= 0) call_.drained();
      lastHeld = held;
      call_.touch();
      call_.pause.reset();
    }
    if (call_.lookDue()) {
      const int attached = call_.channel.peerCount();
      if (receiver_.gone(call_, true)) return endOnReceiverGone();
      if (attached < 0 && held == 0 && (done_ > 0 || receiver_.seen)) {
        if (emptySinceMs < 0) emptySinceMs = nowMs();
        if (nowMs() - emptySinceMs >= kUnconfirmedGraceMs)
          return call_.end(shortOrDone());
      }
    }
    if (call_.timedOut()) return call_.fail(TANDRY_STREAM_TIMEOUT);
    // A receiver confirms, then stops: its Stop() ends this sleep.
    call_.pause.wait(call_.channel.stopMark());
  }
}

int Sender::endOnPeerStop() {
  // Asked again: the receiver may have confirmed and stopped after the
  // look that found no confirmation.
  const RecordLook last = call_.channel.look();
  if (confirmedBy(last)) return call_.end(TANDRY_STREAM_CONFIRMED);
  return call_.end(last.held == 0 ? shortOrDone()
                                  : TANDRY_STREAM_STOPPED_BY_PEER);
}

int Sender::endOnReceiverGone() {
  const RecordLook last = call_.channel.look();
  if (confirmedBy(last)) return call_.end(TANDRY_STREAM_CONFIRMED);
  // A receiver of the twelve operations that took every byte and left is
  // told to nobody: the stop mark stays unset, so that it still says
  // whether the receiver itself stopped the transfer before it went. One of
  // this layer that left unconfirmed died on the way (in its sync or its
  // confirm hook).
  if (last.held == 0 && last.claimant == 0) return call_.end(shortOrDone());
  return call_.fail(TANDRY_STREAM_PEER_GONE);
}

}  // namespace

int sendStream(TandryFileImp& file, const char* key, int ringBytes,
               StreamSource& source, const TandryStreamOptions& options,
               TandryStreamResult& result) {
  StreamCall call(file, options, result);
  Sender sender(call, source);
  if (const Ending ending = sender.open(key, ringBytes, options))
    return *ending;
  if (const Ending ending = sender.sendBytes()) return *ending;
  if (const Ending ending = sender.markEnd()) return *ending;
  return sender.awaitConfirmation();
}

}  // namespace tandry
