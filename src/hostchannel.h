// The host layer's view of the channel that a TandryFileImp holds: one pass
// over the ring under one lock pair, the peer count, the host's stop, and the
// pause between two passes that found nothing to do.
#ifndef TANDRY_HOSTCHANNEL_H
#define TANDRY_HOSTCHANNEL_H

#include <chrono>
#include <cstdint>

class TandryFileImp;
struct CmdBlock;

namespace tandry {

// Moves up to `count` bytes between a side's source or sink and `at`, a
// place in the ring: the count moved (0: a source at its end, or a sink
// that took nothing), -1 when the source or sink failed, or
// kMovedNothingNow when it has nothing to give or takes nothing right now.
using RingMove = int (*)(void* context, char* at, int count);
constexpr int kMovedNothingNow = -2;

// The ring's fill and the image size as one look under the lock found them.
struct RecordLook {
  bool ok = false;        // false: no lock or no record
  std::int32_t held = 0;  // 0 also when the look failed
  std::int64_t isoSize = -1;
  std::int32_t claimant = 0;  // the receiver's claim (see claim()), 0: none
};

// What a receiver found as it claimed a channel that it had just opened.
struct ClaimLook {
  bool ok = false;            // false: no lock or no record
  std::int32_t claimant = 0;  // the claim that was there before, 0: none
  bool claimed = false;       // this call stored its own claim
  std::int64_t isoSize = -1;
  bool stopped = false;
};

struct PassResult {
  enum Kind {
    Moved,          // `moved` bytes went in or out
    Nothing,        // no room (a writer) or no bytes held (a reader)
    SourceEnded,    // the writer's move gave 0: its source is at its end
    MoveFailed,     // the move gave -1
    ChannelFailed,  // no lock, no record, or a record that is not a ring
    Busy            // a source with nothing to give or a sink that takes
                    // nothing right now; nothing is pending
  };
  Kind kind = Nothing;
  int moved = 0;
  // The record as the pass found it, before its own move (-1: not looked).
  std::int32_t heldBefore = -1;
  std::int64_t isoSize = -1;
};

// Each side is the only writer of its position and owns a region of the
// ring: the sender the free room from writePos on, the receiver the held
// bytes from readPos on, which the sender never touches until dataLen drops.
// So a pass takes the lock once, to commit the previous pass's bytes and to
// look at the record, and copies between its source or sink and its own
// region with no lock held; the peer keeps working on its region meanwhile.
// A copy that failed or was stopped is never committed. The record and the
// lock stay as the library's own WriteBuf and ReadBuf use them, so a peer of
// either kind sees a consistent record.
class HostChannel {
 public:
  explicit HostChannel(TandryFileImp& file) : file_(file) {}

  // Commits the previous fill, then moves at most `bound` bytes from `move`
  // into the free room at writePos; they stay uncommitted (invisible to the
  // receiver) until the next pass or commit().
  PassResult fillPass(int bound, RingMove move, void* context);
  // Commits the previous drain, then moves at most `bound` held bytes from
  // readPos to `move`; their room goes back to the sender on the next pass
  // or commit().
  // `expected` is the size the receiver already knows (-1: none), and
  // `limit` the largest it takes (-1: any): a pass that finds another size
  // announced moves nothing and reports it, so that no byte of a stream
  // whose size changed, or is above the limit, reaches the sink.
  PassResult drainPass(int bound, RingMove move, void* context,
                       std::int64_t expected = -1, std::int64_t limit = -1);
  // Commits what the last pass copied, under one lock pair (none when
  // nothing is pending): false when the record cannot take it.
  bool commit();
  // Bytes copied by the last pass and not committed yet.
  int pending() const { return pending_; }
  // The record's fill and image size under one lock pair, for a side that
  // waits on both; commits nothing.
  RecordLook look();

  // A receiver's claim on the stream, in the record's spare field: under
  // the lock, where no claim is there yet and the stream has neither been
  // confirmed nor stopped, stores `token` (the receiver's process id, never
  // 0). Builds before the claim write 0 there at Create and never read it.
  ClaimLook claim(std::int32_t token);
  // Gives the claim back where it is still `token`'s.
  void unclaim(std::int32_t token);
  // The claim as the record holds it now (0: none, or no record); one
  // load, no lock.
  std::int32_t claimant() const;
  // A receiver's confirmation, as one step under the lock: stores
  // `confirmation` as the size only while the ring holds nothing and the
  // size is still `size`, so that no size that another process stored in
  // the meantime is ever confirmed. False when it was not stored.
  bool confirm(std::int64_t size, std::int64_t confirmation);

  // The ring's capacity as the record gives it, 0 when there is none.
  int capacity();
  // The record's stop mark, on which Stop() wakes the sides that wait
  // (Pause::wait); null when there is no record.
  const std::int32_t* stopMark() const;
  bool stopRequested() const;
  // The processes attached to the ring, or -1 (see TandryPeerCount).
  int peerCount() const;
  // True when objects of another user sit under the key that the object
  // last tried (its key files, the segment or the lock): no process of
  // this user can make a channel there. Looks only.
  bool keyHeldByAnotherUser() const;
  // Lets go of the channel so that the object may open again, for a failed
  // or refused Open. A receiver that passed the stream over or refused it
  // never took part in it, so it leaves without the end mark that a
  // release sets: the mark would tell the receiver in charge, once the
  // sender is gone, that the stream ended short rather than that its
  // sender died.
  void leave();

 private:
  enum class Side { None, Filling, Draining };
  // Under the lock: adds the pending bytes to the record (a fill) or takes
  // them from it (a drain); false when the record cannot hold them.
  bool commitLocked(CmdBlock* rec);
  // With the ring lock held (`locked`): commits the previous pass (of a
  // whole record only) and takes the record as it is then into `now`.
  // False when the lock is not held, the control record is missing or the
  // commit is refused.
  bool commitAndLook(bool locked, CmdBlock* now);
  // Writes this side's report of a failed access, once the lock is given
  // back.
  void reportFailure() const;
  // The opening of every pass, as `side`: commits the previous pass and
  // takes the record into `now` under one lock pair. The ring's address, or
  // nullptr when the channel failed (not reported yet).
  char* openPass(Side side, CmdBlock* now);
  // A pass's result where the channel failed, reported.
  PassResult channelFailed() const;
  // The close of every pass: `result` as the move of `count` bytes that
  // gave `moved` makes it, with what a move of nothing means to this side.
  // Only bytes that were moved become pending.
  PassResult closePass(PassResult result, int moved, int count,
                       PassResult::Kind onNothingMoved);

  TandryFileImp& file_;
  Side side_ = Side::None;
  int pending_ = 0;
};

// The pause of a waiting loop: the first looks only give up the processor,
// then the sleep grows by a quarter from a few microseconds up to 20 ms
// while nothing moves. A side whose peer is already there waits for little
// more than the peer's one pass; one whose peer comes late sees it at most
// about a quarter of its wait so far after it came (a doubling could sleep
// as long again); an idle side sleeps as long as the library's own wait,
// and never longer, so that a stop is seen within 20 ms.
class Pause {
 public:
  void reset() {
    yields_ = 0;
    sleepUs_ = 0;
  }
  // With `wakeMark`, a mark of the record that is 0 while there is nothing
  // new, a sleep ends as soon as a peer sets the mark and wakes its waiters.
  void wait(const std::int32_t* wakeMark = nullptr);

 private:
  int yields_ = 0;
  long long sleepUs_ = 0;
};

// Milliseconds on a clock that only goes forward.
inline std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace tandry

#endif  // TANDRY_HOSTCHANNEL_H
