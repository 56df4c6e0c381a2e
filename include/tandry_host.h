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
  // A receiver: the channel already has a receiver (another process holds it
  // besides its sender); a stream goes to one receiver only. Nothing was
  // read and the transfer under way is left alone.
  TANDRY_STREAM_SECOND_RECEIVER = 5,
  // A receiver: within the timeout, only a channel that no process held was
  // found under the key, the leftover of a producer that was killed. It is
  // never read; a new sender's Create replaces it.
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
  TANDRY_STREAM_CHANNEL_FAILED = 10,
  // A null or used object (one that holds a channel already), a null key, a
  // null callback, a ring size below 1, an options size too small, or a
  // descriptor that is not open. Nothing was made or opened.
  TANDRY_STREAM_BAD_ARGUMENTS = 11,
  // A sender: the receiver took every byte and left the channel, or stopped
  // it, without confirming. Such a receiver uses only the twelve operations
  // (they have no confirmation), so this is the best end a sender can see
  // with it: every byte left the ring, but whether the receiver kept them
  // all only the receiver knows. Treat it as success only when the receiver
  // is known to be such a host and to check its own count. A receiver of
  // this layer that refused the stream (TANDRY_STREAM_REFUSED_HERE on its
  // side) ends the sender this way too. The object's IsStoped tells the two
  // ends apart afterwards: 1 when the receiver stopped the transfer, 0 when
  // it left without a word.
  TANDRY_STREAM_UNCONFIRMED = 12,
  // A receiver: every announced byte arrived, but the options' `confirm`
  // hook refused to confirm them (the host could not make them last, or
  // they are not what it expected). The sender sees the stop mark and is
  // never confirmed.
  TANDRY_STREAM_REFUSED_HERE = 13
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
  TANDRY_STREAM_SYNC = 1
};

// The callbacks' special results by name: a read's -1 and -2 and a write's
// -1, as the two typedefs below describe them.
enum TandryCallbackResult {
  TANDRY_READ_FAILED = -1,        // the source failed
  TANDRY_READ_NOTHING_NOW = -2,   // the source has nothing now, not ended
  TANDRY_WRITE_FAILED = -1        // the sink failed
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

typedef struct TandryStreamOptions {
  // sizeof(TandryStreamOptions) as the host compiled it, so that the struct
  // can grow: fields past this size are taken as 0.
  unsigned int size;
  // Bits of TandryStreamFlag.
  unsigned int flags;
  // Ends the call with TANDRY_STREAM_TIMEOUT after this many milliseconds in
  // which nothing moved and no peer came or ended; 0: no timeout. A dead
  // peer is seen within 2 s either way.
  int timeoutMs;
  // A sender: the stream's size, announced before the first byte; -1: the
  // source's own size where it has one (a regular file's, from the current
  // offset, or a block device's), else announced at the end. The stream is
  // at most this long; a source that ends sooner ends it short.
  long long announcedSize;
  TandryProgressFn progress;  // may be null
  TandryWaitFn waiting;       // may be null
  void* context;              // passed to `progress`, `waiting`, `confirm`
  TandryConfirmFn confirm;    // a receiver's; may be null (confirms)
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

// Sets `options` to the defaults: its size, no flags, no timeout, the size
// from the source, no callbacks. Never blocks.
TANDRY_EXPORT void TandryStreamDefaults(TandryStreamOptions* options);

// The processes attached to the channel that `file` holds, this one
// included: 2 while its peer is there, 1 once every peer is gone; a process
// that the system ended (killed, crashed) no longer counts. A peer of
// another build that holds the channel through the twelve operations counts
// too. -1 for a null object or one that holds no channel. Never blocks; any
// thread may call it while another uses the object.
TANDRY_EXPORT int TandryPeerCount(ITandryFile* file);

// The bytes that TandrySendFd announces before the first byte when it
// reads `d`: from the current offset to the end of a regular file or a
// block device (a disc drive, a USB stick). -1 when that is known only at the
// end: a pipe, a terminal, a socket, a character device, and the files of
// /proc and /sys, whose sizes say nothing about what a read returns. Moves
// no offset. Never blocks.
TANDRY_EXPORT long long TandryDescriptorSize(TandryDescriptor d);

// The longest key, in bytes, that Create and Open never refuse for its
// length on any platform. Never blocks.
TANDRY_EXPORT int TandryMaxKeyLength(void);

// Ends the whole-stream call running on `file` (on any thread) with
// TANDRY_STREAM_STOPPED_HERE within about 20 ms, and its peer sees the stop
// mark. It is sticky: a call that starts on this object afterwards ends at
// once the same way. A reading or writing callback that blocks delays it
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
// (the defaults).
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
// stopped), passes over a channel that no process holds (a dead producer's
// leftover, which it never reads), refuses one that already has a receiver,
// ends at once where another user's objects sit under the key, and then
// streams. It ends with TANDRY_STREAM_CONFIRMED only when it holds
// exactly the announced size and has written (and with TANDRY_STREAM_SYNC
// synced) every byte; it then tells the sender so. On every other end but a
// refused second receiver it sets the stop mark, so that its sender never
// waits on it.
//
// Each pass writes straight from the ring, with the lock given back. A
// regular file, a block device or the null device takes what the pass
// holds; anything else (a pipe, a terminal, a socket) is written once it has
// room, looked for in steps of a few milliseconds, and never more than it
// takes without waiting (a pipe's free room), so that a stop or a dead peer
// is seen while its reader is slow. On Windows a write to a pipe or a
// console simply blocks until it is taken.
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

#endif  // TANDRY_HOST_H
