// Tandry's host layer: whole streams through a channel, with the end of a
// transfer told truly, a peer's death seen, and a stop that any thread may
// call. A host includes this header beside tandry.h and links the same
// library; the twelve operations of ITandryFile stay as they are, and a peer
// that uses only them meets a peer that uses this layer on one channel.
//
// Every function here has C linkage and the default calling convention, so
// that hosts built with GCC and with Visual C++ call the one DLL alike.
// Nothing throws; every failure is a result.
//
// What the whole-stream calls promise. A sender ends with
// TANDRY_STREAM_CONFIRMED only after a receiver of this layer (or the tandry
// command) has told it, through the channel, that it holds exactly the
// announced count of bytes; a receiver ends so only when it holds exactly the
// count its sender announced and has handed every byte to its sink. Every
// other status says why not, and `bytes` in the result says how far it got.
#ifndef TANDRY_HOST_H
#define TANDRY_HOST_H

#include "tandry.h"

#if defined(_WIN32)
// A Windows HANDLE, as CreateFile or GetStdHandle gives it.
typedef void* TandryDescriptor;
#else
// A POSIX file descriptor.
typedef int TandryDescriptor;
#endif

// How a whole-stream call ended. The values are stable; new ones may come.
enum TandryStreamStatus {
  // Every byte arrived and the receiver confirmed that it holds exactly the
  // announced count (a receiver: it holds them and has confirmed).
  TANDRY_STREAM_CONFIRMED = 0,
  // The peer's process left the channel without ending the transfer (killed,
  // or it released its object): seen within 2 s, with or without a timeout.
  TANDRY_STREAM_PEER_GONE = 1,
  // TandryStreamStop was called for this object; the peer sees the stop mark.
  TANDRY_STREAM_STOPPED_HERE = 2,
  // The peer set the stop mark before the stream was confirmed.
  TANDRY_STREAM_STOPPED_BY_PEER = 3,
  // The stream ended before its announced size (a sender: its source did; a
  // receiver: its sender ended the stream short, or never announced a size).
  // The receiver has what there was; `announced` says what was promised.
  TANDRY_STREAM_SHORT = 4,
  // A receiver: the channel already has a receiver (one that claimed the
  // stream, or another process that holds it besides its sender); a stream
  // goes to one receiver only. Of receivers that wait for one sender,
  // exactly one takes its stream and the others end so. Nothing was read
  // and the transfer under way is left alone.
  TANDRY_STREAM_SECOND_RECEIVER = 5,
  // A receiver: within the timeout, only a channel without a live stream
  // was found under the key: the leftover of a producer that was killed
  // (no process held it), a stream that another receiver holds while its
  // producer is gone (that receiver frozen, or lingering), or the channel
  // of an earlier stream that had ended (confirmed or stopped). It is never
  // read; a new sender's Create replaces it.
  TANDRY_STREAM_NOT_LIVE = 6,
  // Nothing moved, and no peer came or ended, for the options' timeout.
  TANDRY_STREAM_TIMEOUT = 7,
  // Reading the source failed (a sender); `systemError` holds the errno or
  // GetLastError. The receiver sees the stop mark.
  TANDRY_STREAM_SOURCE_FAILED = 8,
  // Writing to the sink failed (a receiver), or syncing it; `systemError`
  // as above. The sender sees the stop mark and is never confirmed.
  TANDRY_STREAM_SINK_FAILED = 9,
  // The channel could not be made (a sender: the key is held by another
  // process, another user's objects sit under it, or the system refused),
  // a receiver found another user's objects under the key (no sender of
  // this user could make the channel there, so it does not wait for one),
  // or the library refused an access to it (a damaged control record); the
  // library's log says more. A sender whose ring the system would not make
  // or map gets the system's reason in `systemError` (ENOMEM: no memory or
  // address space for a ring of that size; EINVAL: a size the system
  // refuses; EACCES; on Windows the matching GetLastError codes); else 0.
  // A receiver that finds the channel but cannot map its ring (too little
  // address space or memory for the sender's ring, as a 32-bit receiver of
  // a 64-bit sender's large one) ends at once with the system's reason
  // there too, rather than wait for a channel that it can never open.
  TANDRY_STREAM_CHANNEL_FAILED = 10,
  // A null or used object (one that holds a channel already), a null key, a
  // null callback, a ring size below 1, an options size too small, or a
  // descriptor that is not open. Nothing was made or opened.
  TANDRY_STREAM_BAD_ARGUMENTS = 11,
  // A sender: the receiver took every byte and left the channel, or stopped
  // it, without confirming. A receiver that uses only the twelve operations
  // (they have no confirmation) ends it so, and this is the best end a
  // sender can see with it: every byte left the ring, but whether the
  // receiver kept them all only the receiver knows. Treat it as success
  // only when the receiver is known to be such a host and to check its own
  // count. A receiver of this layer that refused the stream
  // (TANDRY_STREAM_REFUSED_HERE, TANDRY_STREAM_SIZE_MISMATCH on its side)
  // ends the sender this way too. The object's IsStoped tells these ends
  // apart afterwards: 1 when the receiver stopped the transfer, 0 when it
  // left without a word. A receiver of this layer that left without a word
  // died before it confirmed (killed in its sync or its `confirm` hook):
  // from 1.3 on, whose receivers claim the stream as they come, that ends
  // the sender TANDRY_STREAM_PEER_GONE instead.
  TANDRY_STREAM_UNCONFIRMED = 12,
  // A receiver: every announced byte arrived, but the options' `confirm`
  // hook refused to confirm them (the host could not make them last, or
  // they are not what it expected); or the stream is longer than the
  // options' `maxSize`. The sender sees the stop mark and is never
  // confirmed.
  TANDRY_STREAM_REFUSED_HERE = 13,
  // A receiver: the stream held more bytes than its announced size (a size
  // announced late, below what had come already), or its announced size
  // changed to another mid-stream. Nothing was confirmed; the sender sees
  // the stop mark. `announced` is the size first announced.
  TANDRY_STREAM_SIZE_MISMATCH = 14
};

// What a call is waiting for, told through the options' `waiting` callback
// each time it changes.
enum TandryStreamWait {
  TANDRY_WAIT_NONE = 0,              // bytes are moving
  TANDRY_WAIT_FOR_CHANNEL = 1,       // a receiver: no channel under the key yet
  TANDRY_WAIT_NOT_LIVE = 2,          // a receiver: passed over a dead sender's
                                     // leftover, waiting for a live sender
  TANDRY_WAIT_FOR_RECEIVER = 3,      // a sender: no receiver has come yet
  TANDRY_WAIT_FOR_CONFIRMATION = 4,  // a sender: all sent, not confirmed yet
  TANDRY_WAIT_DRAINED = 5  // a sender: the receiver has taken every byte
                           // from the ring and not confirmed yet (it makes
                           // them last: a sync, a rename)
};

// Bit flags of TandryStreamOptions::flags.
enum TandryStreamFlag {
  // A receiver syncs a descriptor sink to its device (fsync, or
  // FlushFileBuffers) before it confirms, so that a confirmed image survives
  // a power cut. A sink that cannot be synced (a pipe) is not.
  TANDRY_STREAM_SYNC = 1,
  // A sender announces an empty stream: 0 bytes, whatever the source holds
  // (`announcedSize` must then be 0 or -1).
  TANDRY_STREAM_EMPTY = 2
};

// The callbacks' special results by name: a read's -1 and -2 and a write's
// -1, as the two typedefs below describe them.
enum TandryCallbackResult {
  TANDRY_READ_FAILED = -1,       // the source failed
  TANDRY_READ_NOTHING_NOW = -2,  // the source has nothing now, not ended
  TANDRY_WRITE_FAILED = -1       // the sink failed
};

// Reads up to `capacity` bytes of the source into `buffer`: the count read,
// 0 at the source's end, -1 on failure (errno, or GetLastError on Windows,
// then says why), or -2 when the source has nothing now but has not ended
// (a pipe that is quiet): the call then looks at the stop, its peer and
// the timeout, pauses as it does on a full ring, and asks again. A
// callback that blocks instead delays a stop until it returns. `buffer` is
// free room in the ring itself, which the receiver sees only once the call
// returns; a count above `capacity` is a broken source and ends the stream
// with TANDRY_STREAM_SOURCE_FAILED and systemError 0.
typedef int (*TandryReadFn)(void* context, char* buffer, int capacity);
// Writes `count` bytes to the sink: the count written (fewer, 0 included, is
// taken as partial progress and the rest is offered again after a pause),
// or -1 on failure (errno, or GetLastError, then says why). `data` is held
// bytes in the ring itself, valid until the call returns; a count above
// `count` ends the stream with TANDRY_STREAM_SINK_FAILED and systemError 0.
typedef int (*TandryWriteFn)(void* context, const char* data, int count);
// Called on the calling thread after bytes moved: the bytes so far and the
// stream's size, or -1 while none is known. A sender whose every byte is in
// the ring is called again, with the same count, each time the receiver
// takes some of them, so that a host's own watch of progress sees the end
// of a transfer move too. It may not call into the object.
typedef void (*TandryProgressFn)(void* context, long long done, long long size);
// Called on the calling thread when what the call waits for changes (a
// TandryStreamWait). It may call TandryStreamStop and TandryPeerCount on the
// object, nothing else.
typedef void (*TandryWaitFn)(void* context, int waiting);
// A receiver's last word before it confirms, called on the calling thread
// once every announced byte is in the sink (and synced, with
// TANDRY_STREAM_SYNC): nonzero confirms them to the sender; 0 refuses,
// and the call ends with TANDRY_STREAM_REFUSED_HERE. A host that keeps the
// stream in a file under a temporary name renames it here, so that a
// confirmation promises bytes that are in their place. The sender waits
// meanwhile (without a timeout for as long as the hook takes). It may call
// TandryPeerCount on the object, nothing else.
typedef int (*TandryConfirmFn)(void* context);

// 0 in any field is that field's default: a zero-filled struct with only
// `size` set acts as the one TandryStreamDefaults gives.
//
// `size` tells the struct apart as it grows. Any size of 8 or more is taken
// (smaller ones are TANDRY_STREAM_BAD_ARGUMENTS); a field that the size
// does not cover whole is taken as its default. The struct of 1.1 and 1.2
// ended before `maxSize`; from such a host `announcedSize` keeps the meaning
// it had then: 0 announces an empty stream and -1 the source's own size.
typedef struct TandryStreamOptions {
  // sizeof(TandryStreamOptions) as the host compiled it.
  unsigned int size;
  // Bits of TandryStreamFlag.
  unsigned int flags;
  // Ends the call with TANDRY_STREAM_TIMEOUT after this many milliseconds in
  // which nothing moved and no peer came or ended; 0: no timeout. A dead
  // peer is seen within 2 s either way. Below 0 is refused.
  int timeoutMs;
  // A sender: the stream's size, announced before the first byte; 0 (or
  // -1): the source's own size where it has one (a regular file's, from
  // the current offset, or a block device's), else announced at the end;
  // an empty stream is TANDRY_STREAM_EMPTY. The stream is at most this
  // long; a source that ends sooner ends it short. Below -1 is refused.
  long long announcedSize;
  TandryProgressFn progress;  // may be null
  TandryWaitFn waiting;       // may be null
  void* context;              // passed to `progress`, `waiting`, `confirm`
  TandryConfirmFn confirm;    // a receiver's; may be null (confirms)
  // A receiver: the longest stream it takes; 0: any. A stream announced
  // above it ends the call with TANDRY_STREAM_REFUSED_HERE before its first
  // byte reaches the sink; one whose size comes at its end, once more than
  // this many bytes came (the sink then holds at most this many). A sender
  // ignores it.
  long long maxSize;
} TandryStreamOptions;

typedef struct TandryStreamResult {
  int status;                // a TandryStreamStatus
  long long bytes;           // a sender: bytes put into the ring; a receiver:
                             // bytes handed to its sink
  long long announced;       // the size announced on the channel, or -1
  unsigned int systemError;  // errno / GetLastError of a failure, or 0
} TandryStreamResult;

#ifdef __cplusplus
extern "C" {
#endif

// Sets the first `size` bytes of `options` (sizeof the host's struct; never
// more than the library's own) to the defaults and its `size` field to what
// was set: no flags, no timeout, the size from the source (-1, which every
// version reads so), no callbacks, no largest size. A `size` below 8 sets
// nothing. Never blocks.
TANDRY_EXPORT void TandryStreamDefaultsSized(TandryStreamOptions* options,
                                             unsigned int size);
// The same for the struct that the host compiled: the macro passes its
// size. (Hosts built against 1.1 and 1.2 call the function, which writes
// the struct of those versions, which ended before `maxSize`.)
TANDRY_EXPORT void TandryStreamDefaults(TandryStreamOptions* options);
#define TandryStreamDefaults(options) \
  TandryStreamDefaultsSized((options), (unsigned int)sizeof(*(options)))

// The processes attached to the channel that `file` holds, this one
// included: 2 while its peer is there, 1 once every peer is gone; a process
// that the system ended (killed, crashed) no longer counts. A peer of
// another build that holds the channel through the twelve operations counts
// too; the threads of one process, and on Linux its forked children, count
// once. -1 for a null object or one that holds no channel, and on Windows
// when the count cannot be had within 1 s. Any thread may call it while
// another uses the object. On Linux it never blocks; on Windows the askers
// of a channel take turns, so it waits for another asker's two system calls
// (up to 1 s for one that is suspended).
TANDRY_EXPORT int TandryPeerCount(ITandryFile* file);

// The bytes that TandrySendFd announces before the first byte when it
// reads `d`: from the current offset to the end of a regular file or a
// block device (a disc drive, a USB stick); 0 for an empty file, or one read
// from its end on. -1 when that is known only at the end: a pipe, a
// terminal, a socket, a character device, and the files of /proc and /sys,
// whose sizes say nothing about what a read returns; and for a descriptor
// that is not open. Moves no offset. Never blocks.
TANDRY_EXPORT long long TandryDescriptorSize(TandryDescriptor d);

// The longest key, in bytes, that Create and Open never refuse for its
// length on any platform. Never blocks.
TANDRY_EXPORT int TandryMaxKeyLength(void);

// Ends the whole-stream call running on `file` (on any thread) with
// TANDRY_STREAM_STOPPED_HERE within about 20 ms, and its peer sees the stop
// mark. It is sticky: a call that starts on this object afterwards ends at
// once the same way, once its arguments pass (a call with bad arguments is
// TANDRY_STREAM_BAD_ARGUMENTS on a stopped object too, so that misuse is
// told as misuse). A reading or writing callback that blocks delays it
// until it returns. 1, or 0 for a null object. Never blocks. It checks the
// object's type and makes one atomic store, taking no lock and allocating
// nothing, so that a signal handler may call it too.
TANDRY_EXPORT int TandryStreamStop(ITandryFile* file);

// Sends a whole stream as the producer of the channel `key`, with a ring of
// `ringBytes`: makes the channel, announces the size, moves the source's
// bytes, announces the final size, sets the end mark and waits for the
// receiver's confirmation. `file` is a fresh object from CreateInstance; the
// host calls Release after, which lets go of the channel.
//
// It blocks until the stream ends: confirmed, or one of the other statuses
// (see above). Without a timeout it waits for a receiver for as long as none
// comes and none is stopped, but never on one that is gone. The status is
// returned and also stored in `result`, which may be null, as may `options`
// (the defaults). A source that fails before any receiver came keeps the
// stopped channel for up to 2 s more, until a receiver has come and seen
// the stop, so that a receiver started with the sender ends
// TANDRY_STREAM_STOPPED_BY_PEER rather than run into its timeout.
//
// Each pass reads straight into the ring, into room that the receiver
// cannot see until the next pass hands it over, so the ring lock is held
// only for that hand-over and never across a read. A regular file or a block
// device is read as it comes; anything else (a pipe, a terminal, a socket)
// only once it has input, looked for in steps of a few milliseconds, so
// that a stop or a dead peer is seen while the source is idle (on Windows
// such a read simply blocks until input comes).
// The descriptor is read from its current offset and not closed.
TANDRY_EXPORT int TandrySendFd(ITandryFile* file, const char* key,
                               int ringBytes, TandryDescriptor source,
                               const TandryStreamOptions* options,
                               TandryStreamResult* result);

// As TandrySendFd, reading the stream through `read` in pieces of 1 MiB or
// less. Without an announced size in the options the size goes out at the
// end.
TANDRY_EXPORT int TandrySendCallback(ITandryFile* file, const char* key,
                                     int ringBytes, TandryReadFn read,
                                     void* readContext,
                                     const TandryStreamOptions* options,
                                     TandryStreamResult* result);

// Receives a whole stream as the consumer of the channel `key` into the
// descriptor `sink` (written from its current offset, never closed or
// truncated). `file` is a fresh object from CreateInstance; the host calls
// Release after.
//
// It waits for the sender's channel to appear (for the timeout, or until
// stopped) and claims the stream under the ring lock (its process id in
// the control record's spare field), so that a stream is one receiver's. It
// passes over, and waits on for the next sender, a channel without a live
// stream: one that no process holds (a dead producer's leftover), one that
// another receiver claimed whose producer is gone (that receiver frozen or
// lingering: the channel is held by it and this receiver alone), and one
// whose stream has ended (confirmed, or stopped after a receiver claimed
// it), as a key used again at once leaves it. It refuses a stream that
// another receiver claimed while its sender is there, ends
// TANDRY_STREAM_STOPPED_BY_PEER where the sender stopped before any
// receiver came (the sender still there), ends at once where another
// user's objects sit under the key, and then streams. It ends with
// TANDRY_STREAM_CONFIRMED only when it holds exactly the announced size,
// no byte more is in the ring, the size is still the one announced, and it
// has written (and with TANDRY_STREAM_SYNC synced) every byte; it then
// tells the sender so. On every other end but a refused second receiver it
// sets the stop mark, so that its sender never waits on it. A write to a
// pipe or socket whose reader has gone fails with EPIPE
// (TANDRY_STREAM_SINK_FAILED) and raises no SIGPIPE.
//
// Each pass writes straight from the ring, with the lock given back. A
// regular file, a block device or the null device takes what the pass
// holds; anything else (a pipe, a terminal, a socket) is written once it has
// room, looked for in steps of a few milliseconds, and never more than it
// takes without waiting (a pipe's free room), so that a stop or a dead peer
// is seen while its reader is slow. On Windows a write to a pipe or a
// console simply blocks until it is taken. On Linux a pipe at either end of
// TandrySendFd or TandryReceiveFd is grown to 1 MiB, or to the system's
// limit for an unprivileged pipe (/proc/sys/fs/pipe-max-size) where that is
// less, so that each pass moves a whole piece; one that is larger already
// is left as it is.
TANDRY_EXPORT int TandryReceiveFd(ITandryFile* file, const char* key,
                                  TandryDescriptor sink,
                                  const TandryStreamOptions* options,
                                  TandryStreamResult* result);

// As TandryReceiveFd, handing the stream to `write` in pieces of 1 MiB or
// less. TANDRY_STREAM_SYNC has no effect: a callback syncs as it writes.
TANDRY_EXPORT int TandryReceiveCallback(ITandryFile* file, const char* key,
                                        TandryWriteFn write, void* writeContext,
                                        const TandryStreamOptions* options,
                                        TandryStreamResult* result);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// The key's length. The system names a channel's objects after the ASCII
// letters (a-z, A-Z) of its key and a hash of fixed length, so only those
// letters count against the limit: a key that holds more than
// TandryMaxKeyLength() of them is refused by Create and Open (on every
// platform alike); digits, punctuation and the bytes of other characters
// are free.

#ifdef __cplusplus
extern "C" {
#endif

// The letters of `key` that count against TandryMaxKeyLength(), or -1 for a
// null key. Never blocks.
TANDRY_EXPORT int TandryKeyLetters(const char* key);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// Statuses as text, for logs and for programs that read another's output.

#ifdef __cplusplus
extern "C" {
#endif

// A short, stable name of a TandryStreamStatus, in lower case with hyphens
// ("confirmed", "peer-gone", "stopped-here", ...), the same in every release;
// "unknown" for a number that names no status. A static string. Never
// blocks.
TANDRY_EXPORT const char* TandryStreamStatusName(int status);

#ifdef __cplusplus
}  // extern "C"
#endif

// ---------------------------------------------------------------------------
// The channels of this user: what `tandry list` shows, for hosts too. A look
// takes no channel's lock, attaches nothing whose count a peer watches, and
// makes no channel object, so a transfer looked at goes on unchanged.
//
// Only this user's objects are listed: a channel whose objects another user
// made, or planted under its key, is not. A leftover is what processes that
// were killed left behind (a ring and a record nobody holds, or their files
// alone): no stream will come through it, and a new sender's Create replaces
// it. TandryRemoveLeftover removes one now. Windows has no leftovers: its
// objects end with their last handle.
//
// The whole key is known wherever its channel was made by the Create of a
// build that has this call, which records it beside the channel's objects;
// a channel made by an older build, or by another build's twelve
// operations, shows the key's ASCII letters alone (the system's names keep
// only those and a hash), and `key` is null. A recorded key is believed only
// when its hash is the one in the objects' names. On Windows a channel is
// found only through that record (a small file in the temporary folder
// named after the ring's mapping), so only channels of such builds are
// listed there.

// Bit flags of TandryChannelInfo::flags.
enum TandryChannelFlag {
  TANDRY_CHANNEL_LEFTOVER = 1,   // nobody holds it: what killed processes left
  TANDRY_CHANNEL_CONFIRMED = 2,  // a receiver confirmed every byte
  TANDRY_CHANNEL_ENDED = 4,      // the end mark is set
  TANDRY_CHANNEL_STOPPED = 8     // the stop mark is set
};

typedef struct TandryChannelInfo {
  // sizeof(TandryChannelInfo) as the library filled it, so that the struct
  // can grow: a host reads a field only when `size` reaches past it.
  unsigned int size;
  unsigned int flags;   // bits of TandryChannelFlag
  const char* key;      // the whole key in UTF-8, or null where unknown
  const char* letters;  // the key's ASCII letters, which the names keep
  long long announced;  // the announced size, or -1 while none is
  long long held;       // bytes in the ring
  long long ring;       // the ring's capacity; 0 when a leftover has none
  int attached;         // processes attached to the ring
  long long creator;    // the process that made the channel, or 0
} TandryChannelInfo;

// Called once for each channel, in the order of the keys' letters. `info`
// and its strings are valid until the call returns. Nonzero goes on to the
// next channel; 0 ends the listing there.
typedef int (*TandryChannelFn)(void* context, const TandryChannelInfo* info);

// How TandryRemoveLeftover ended. The values are stable; new ones may come.
enum TandryRemoveStatus {
  TANDRY_REMOVE_DONE = 0,          // the leftover's objects are gone
  TANDRY_REMOVE_NOT_FOUND = 1,     // nothing of this user's under the key
  TANDRY_REMOVE_LIVE = 2,          // a process holds the channel: left alone
  TANDRY_REMOVE_OTHER_USER = 3,    // objects of another user sit under the
                                   // key: nothing was removed
  TANDRY_REMOVE_FAILED = 4,        // the system refused, or the key's setup
                                   // was busy; `systemError` says why
  TANDRY_REMOVE_BAD_ARGUMENTS = 5  // a null key, one that is not UTF-8 or
                                   // too long, or a `removed` too small
};

// What TandryRemoveLeftover removed.
typedef struct TandryRemoved {
  // sizeof(TandryRemoved) as the host compiled it; the library fills only
  // that much.
  unsigned int size;
  int segments;              // shared-memory segments
  long long segmentBytes;    // their sizes together
  int semaphores;            // semaphores of their locks
  int files;                 // key files in the temporary folder
  unsigned int systemError;  // errno / GetLastError of a failure, or 0
} TandryRemoved;

#ifdef __cplusplus
extern "C" {
#endif

// Calls `each` for every channel of this user in the temporary folder, live
// ones and leftovers. The count of channels passed to `each`, or -1 when the
// folder cannot be read or `each` is null. Never blocks; any thread may call
// it. On the way it removes the locks of channels whose key went on to a
// new channel and whose last process has since gone without letting go
// (killed): no channel of theirs is left to list them with.
TANDRY_EXPORT int TandryListChannels(TandryChannelFn each, void* context);

// Removes the leftover under `key`, as ipcrm would, once no process holds
// it: its segments, their semaphores and key files, only where every one of
// them is this user's. A live channel, or one where another user's objects
// sit, is left as it is. It takes the key's setup lock for a moment, so that
// no Create or Open of this library runs meanwhile. Unless the channel is
// live or another user's objects sit there, the locks that killed processes
// of earlier channels of the key left go too, counted (DONE also when they
// were all there was). A TandryRemoveStatus; `removed` may be null. Never
// blocks on a channel.
TANDRY_EXPORT int TandryRemoveLeftover(const char* key, TandryRemoved* removed);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // TANDRY_HOST_H
