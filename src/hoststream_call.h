// What a sender's and a receiver's whole-stream call share: the call's
// state (its channel, the clock of its timeout, the pacing of its looks at
// the peer, the host's hooks and the result), and the few rules of the
// protocol that both ends apply alike.
#ifndef TANDRY_HOSTSTREAM_CALL_H
#define TANDRY_HOSTSTREAM_CALL_H

#include <cstdint>
#include <optional>

#include "hostchannel.h"
#include "tandry_host.h"

class TandryFileImp;

namespace tandry {

// A step of a call: empty while the call goes on, else the status that the
// call ended with (already in the host's result).
using Ending = std::optional<int>;

// What a receiver stores as the announced size once it holds exactly
// `size` bytes: its complement, negative for every size a sender announces,
// so that no sender and no process that only opens the channel leaves it
// there by accident. -1 (nothing announced) answers the empty stream.
constexpr std::int64_t confirmationOf(std::int64_t size) { return ~size; }

// An empty ring and the confirmation of `size`, as one moment of the record
// shows them; a look that failed confirms nothing.
inline bool confirms(const RecordLook& now, std::int64_t size) {
  return now.ok && now.held == 0 && now.isoSize == confirmationOf(size);
}

// The most that one pass moves, for a ring of `capacity` bytes.
int passBound(int capacity);

// One whole-stream call in progress, on the object that the host handed in.
class StreamCall {
 public:
  StreamCall(TandryFileImp& imp, const TandryStreamOptions& options,
             TandryStreamResult& result);

  TandryFileImp& file;
  HostChannel channel;
  Pause pause;

  // Progress, as far as the timeout is concerned.
  void touch() { lastProgressMs_ = nowMs(); }
  bool timedOut() const {
    return options_.timeoutMs > 0 &&
           nowMs() - lastProgressMs_ > options_.timeoutMs;
  }
  // Whether the peer is due for a look: a look at the attach count costs a
  // system call.
  bool lookDue() { return due(lastLookMs_); }
  // The same for the look at who owns the key's objects, while a receiver
  // waits for its channel.
  bool ownerLookDue() { return due(lastOwnerLookMs_); }
  // Tells the host's waiting hook what the call waits for, once a change.
  void waiting(int state);
  // `bytes` in all went in or out: progress for the timeout, the pause and
  // the host's progress hook.
  void moved(std::int64_t bytes);
  // The receiver took bytes after the last one went in: progress of the
  // end, with the count unchanged.
  void drained();
  // The host's word before a receiver confirms; no hook confirms.
  bool hostConfirms() {
    return options_.confirm == nullptr || options_.confirm(options_.context);
  }
  void announce(std::int64_t size) { result_.announced = size; }
  std::int64_t announced() const { return result_.announced; }
  // The largest stream a receiver takes, or -1 for any.
  std::int64_t sizeLimit() const {
    return options_.maxSize > 0 ? options_.maxSize : -1;
  }

  // Ends the call with `status` in the result.
  int end(int status, std::uint32_t error = 0) {
    result_.status = status;
    result_.systemError = error;
    return status;
  }
  // Ends the transfer for the peer too, so that it never waits on this side.
  int fail(int status, std::uint32_t error = 0);

 private:
  bool due(std::int64_t& lastMs);

  const TandryStreamOptions& options_;
  TandryStreamResult& result_;
  std::int64_t lastProgressMs_ = 0;
  std::int64_t lastLookMs_;
  std::int64_t lastOwnerLookMs_;
  int waiting_ = -1;
};

}  // namespace tandry

#endif  // TANDRY_HOSTSTREAM_CALL_H
