// The one implementation of ITandryFile: one process's end of one channel.
#ifndef TANDRY_TANDRYFILEIMP_H
#define TANDRY_TANDRYFILEIMP_H

#include <QtCore/QSharedMemory>
#include <atomic>
#include <cstdint>

#include "cmdblock.h"
#include "keyobjects.h"
#include "mythread.h"
#include "tandry.h"

namespace tandry {
class HostChannel;
class KeyClaim;
}  // namespace tandry

// A channel is two segments: the ring under the host's key, holding stream
// bytes only, and the control segment under the key followed by "_cmd",
// holding one CmdBlock. The ring segment's lock (m_data.lock) is the
// channel's only lock; it guards the ring and the record alike.
//
//   ring segment "KEY"                control segment "KEY_cmd"
//   +-------------------------+      +-----------------------------+
//   | bufSize bytes of stream |      | CmdBlock (40 bytes)         |
//   |   ^readPos   ^writePos  |      |  positions, dataLen, marks  |
//   +-------------------------+      +-----------------------------+
class TandryFileImp : public ITandryFile {
 public:
  TandryFileImp();
#if TANDRY_ONE_DESTRUCTOR_SLOT
  ~TandryFileImp();
  void* DeletingDestructor(unsigned int flags) override;
#else
  ~TandryFileImp() override;
#endif

  int Create(const char* key, int size) override;
  int Open(const char* key) override;
  long long GetISOSize() override;
  bool SetISOSize(long long size) override;
  int WriteBuf(const char* data, int count, int wait) override;
  int GetLeftSize() override;
  int GetLeftData() override;
  int ReadBuf(char* data, int count, int wait) override;
  int Flush() override;
  int Stop() override;
  int IsStoped() override;
  int IsEnd() override;

  // Variants for a caller that already holds the ring lock. Nothing in the
  // library calls them: the writer and the reader take one snapshot of the
  // record under the lock instead, so that a peer cannot change a count
  // between its check and its use. They stay as the one unlocked form of
  // each count, with its report, for a check made under the lock, so that
  // such a check is not written anew.
  int GetLeftSizeNotLock();
  int GetLeftDataNotLock();

  // Attachments of this channel's ring segment across all processes, or -1
  // when this object holds no ring or the platform cannot tell.
  int RingAttachCount() const;

  // True once Create or Open has made this object a channel's end, or left
  // a segment attached to it: a whole-stream call refuses such an object.
  bool IsHoldingChannel() const {
    return m_opened != 0 || m_data.isAttached() || m_cmd.isAttached();
  }
  // TandryStreamStop's request; any thread may make it.
  void RequestHostStop() { m_hostStop.store(1); }
  // The system's reason for the last Create's failure, or 0 after a
  // success: errno on POSIX (ENOSPC for the system's limit of segments or
  // semaphores or a folder without free inodes, ENOMEM for memory or
  // address space, EMFILE, EACCES for a folder or an object of another
  // user, ENOENT for a missing temporary directory, EINVAL for a size the
  // system refuses, EEXIST only for a key that a live channel holds), a
  // GetLastError code on Windows where the system refused a segment (0
  // for every other failure there, as before).
  std::uint32_t SegmentError() const { return m_segmentError; }
  // Why the last Open could not look for its channel, or 0 when it looked
  // and found none (yet) or succeeded: a consumer polls on after 0 and ends
  // after anything else. Errno values as for SegmentError (ENOENT: no
  // temporary directory; EMFILE: no descriptor for the setup lock; EACCES:
  // an object of another user under the key). Always 0 on Windows, whose
  // consumers poll on as before.
  std::uint32_t OpenError() const { return m_openError; }
  // The system's reason (GetLastError on Windows, errno elsewhere) why the
  // last Open found its channel's ring but could not map it into this
  // process, which has too little address space or memory for it (a 32-bit
  // consumer and a 64-bit producer's large ring); 0 otherwise. Unlike a
  // channel not there yet, such a ring never opens however long one waits.
  std::uint32_t RingMapRefusal() const { return m_ringMapRefusal; }

  // Copies `count` held bytes out of the ring into `dest` and advances
  // record->readPos. The caller holds the ring lock and has checked the
  // record; it subtracts the count from dataLen itself.
  int ReadRing(CmdBlock* record, const char* ring, char* dest, int count);

 protected:
  // Takes the ring lock: every operation that takes it comes through here,
  // so that a test can make any one of them fail on a live channel.
  virtual bool LockRing();
  bool UnlockRing();

 private:
  class RingLocker;
  // The host layer's passes take the ring lock and read the record as the
  // writer and the reader here do.
  friend class tandry::HostChannel;

  CmdBlock* record();
  // Create's work once both handles have their keys: claims the keys under
  // the setup lock, makes both segments and writes the record. False, with
  // everything it made undone, except that the ring stays attached when
  // only the control segment could not be made.
  // Reports each refusal itself.
  bool MakeChannel(int size);
  // MakeChannel's part once the key is claimed for this object: both
  // segments made and the record written.
  bool MakeSegments(tandry::KeyClaim& ring, tandry::KeyClaim& control,
                    int size);
  // True when the channel at the key right now says that its stream has
  // ended: the stop mark set, its receiver's confirmation (the complement
  // of the size) in place of the size, or the end mark set with the ring
  // drained and one process at most still on it; or when it has no control
  // segment, and so no stream.
  bool LastStreamEnded();
  // Notes the system's reason that `memory`'s create failed; `why` is the
  // errno that the create left.
  void NoteRefusal(const QSharedMemory& memory, int why);
  // Notes the system's reason that an attach failed, unless the segment was
  // simply not there.
  static void NoteAttachRefusal(const QSharedMemory& memory);
  // Keeps the reason noted for Create's report and sets errno to it.
  void RefuseCreate();
  // Open's failure: keeps the reason noted, if any; 0.
  int NoOpen();
  // Sets the end mark of the channel this object holds, as a release does,
  // and lets go of both segments.
  void LeaveChannel();
  // Removes the locks that this object's Open made, once the channel has
  // ended with this object's detach.
  void RemoveMadeLocks();
  // Lets go of both handles, detached, and of the locks that the channel's
  // key files name, once the channel has ended with this object's detach.
  void LetGoOfLocks();
  // Notes the locks that the key files name now, once both handles are
  // attached under the setup lock.
  void NoteJoinedLocks();
  // Makes both handles anew, without keys, so that Qt lets go of their
  // locks now.
  void ForgetHandles();
  // New handles with the same keys, which look up their locks afresh.
  void RenewHandles();

  // The pause between two passes of a waiting loop.
  static constexpr unsigned long kPauseMs = 20;

  QSharedMemory m_data;
  QSharedMemory m_cmd;
  // The lock of m_data's segment, and on Windows what recovers it from a
  // holder that died holding it.
  tandry::RingLock m_ringLock{m_data};
  MyThread m_thread;
  int m_opened;
  // Locks that this object's Open made because the producer had let go of
  // them first: Qt never removes them, so the channel's last user does
  // (this object, or whoever finds them at the key files after it). -1:
  // none.
  int m_madeRingLock = -1;
  int m_madeCmdLock = -1;
  // The locks that this object's handles took the ring's and the control
  // segment's key files to name when it joined the channel: no handle owns
  // a lock, and they outlive every key file that named them, so whoever of
  // the channel lets go last removes them. -1: none.
  int m_ringLockId = -1;
  int m_cmdLockId = -1;
  // TandryStreamStop's request, apart from the channel's stop mark: it can
  // come before a whole-stream call has a channel, from any thread.
  std::atomic<int> m_hostStop{0};
  std::uint32_t m_segmentError = 0;
  std::uint32_t m_openError = 0;
  std::uint32_t m_ringMapRefusal = 0;
  // On Windows: the GetLastError code of the last refused segment, or 0.
  std::uint32_t m_windowsRefusal = 0;
  // The id of the ring segment that Create or Open attached, to tell
  // whether the key still names it when the object lets go. -1: none.
  int m_ringSegment = -1;
};

// Holds the ring lock from its construction to its end or its release(), in
// the manner of Qt's QSharedMemoryLocker, so that no early return keeps it.
class TandryFileImp::RingLocker {
 public:
  explicit RingLocker(TandryFileImp& file)
      : file_(file), held_(file.LockRing()) {}
  ~RingLocker() {
    if (held_) file_.UnlockRing();
  }
  RingLocker(const RingLocker&) = delete;
  RingLocker& operator=(const RingLocker&) = delete;

  bool held() const { return held_; }
  // Gives the lock back now, for the places that must not hold it across
  // what follows (a report, a pause, an inner call); the unlock's result.
  bool release() {
    if (!held_) return false;
    held_ = false;
    return file_.UnlockRing();
  }

 private:
  TandryFileImp& file_;
  bool held_;
};

#endif  // TANDRY_TANDRYFILEIMP_H
