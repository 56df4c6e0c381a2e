// The operations that the peer program adds to those of peerscript.h, in
// four sets:
//
// Streams of the test pattern (peerstreams.cpp). WAIT is the wait argument
// of every call; PATTERN numbers the pattern and starts the sequence of the
// random sizes.
//   write TOTAL CHUNK WAIT PATTERN            calls of CHUNK bytes
//   write-random TOTAL MAXCHUNK WAIT PATTERN  calls of 1 to MAXCHUNK bytes
//       without waiting, a call that finds too little room is retried after
//       a millisecond; a stop ends the stream in either mode. Prints
//       "write=WRITTEN last=RESULT"; the random one first prints "writing"
//       once its first call went through, so that a test can act
//       mid-stream.
//   read TOTAL CHUNK WAIT PATTERN
//   read-random TOTAL MAXCHUNK WAIT PATTERN STOPAT
//       read and check the pattern; STOPAT >= 0 stops the channel once that
//       many bytes arrived. Prints "read=READ bad=OFFSET last=RESULT", BAD
//       the first wrong byte or -1; the random one first prints "reading".
//   read-hash MAXREQUEST SIZES   read the announced size with waiting, in
//       requests of 1 to MAXREQUEST bytes (SIZES starts their sequence),
//       and print "consumed=BYTES isosize=SIZE last=RESULT sha256=HEX"
//   drain-wait MS   wait until the ring is empty; prints "drained=1" or 0
//   copy-loop       fill and empty the whole ring for ever, under the lock
//
// The system around the channel (peersystem.cpp):
//   hold-segment NAME SIZE   make one raw segment NAME as the library names
//       its segments, as a process that holds only part of a channel;
//       prints "held=1" (or 0) and keeps it until the script ends
//   qt-attach KEY   attach a plain Qt handle to the ring of KEY, as a host
//       of another build of the library holds it; prints "qt-attach=1" (or
//       0) and keeps it until the script ends
//   plant-segment KEY SIZE MODE | plant-semaphore KEY MODE HELD
//       objects of this user under a channel's key; "planted=ID"
//   plant-semaphores-ahead SKIP COUNT MODE   held semaphores where the COUNT
//       key files of TMPDIR after the next SKIP will point
//   raw-attach KEY   map the segment and take the lock of KEY directly
//   limit-memory-extra MIB   address space: what is used + MIB
//   start-at EPOCHMS   go on at that wall-clock time, so that two
//       processes start together
//
// A host of the layer (peerhost.cpp): whole-stream calls of pattern 7 on the
// script's object, which each gives back at its end; a call says "started"
// at its first wait, once it is under way, and "status=S bytes=B" at its
// end (a receiver adds " bad=OFFSET", the first byte off the pattern or -1).
// No call waits more than 20 s for a peer.
//   send-pattern KEY RING TOTAL   TandrySendCallback of TOTAL bytes
//   send-stall KEY RING TOTAL     the same, blocked for ever in its read once
//       TOTAL bytes went out, so that a test can kill or stop it
//   send-file KEY RING FILE       TandrySendFd from FILE (POSIX)
//   recv-pattern KEY              TandryReceiveCallback, checking the bytes
//   recv-stall KEY TOTAL          the same, blocked for ever in its write
//       once TOTAL bytes came
//   recv-confirm-stall KEY        the same, its confirm hook says
//       "confirming" and blocks for ever
//   recv-polled KEY               the same, with a thread that polls
//       TandryPeerCount all along; adds " most=N", the highest count seen
//   recv-file KEY FILE            TandryReceiveFd into FILE (POSIX)
//   recv-closed-pipe KEY          TandryReceiveFd into a pipe whose read end
//       is closed, SIGPIPE at its default; adds " error=ERRNO" (POSIX)
//   keep   the next call keeps its object, as a host that never gives it
//       back: `keep send-pattern ... sleep MS exit 0` lingers on the key
//   send-loop KEY RING TOTAL N | recv-loop KEY N   N streams back to back,
//       each with a fresh object: stream i holds TOTAL + i bytes of pattern
//       i + 1; one line "stream=i status=S bytes=B" each (the receiver adds
//       " bad=OFFSET")
//
// Streams back to back on one key (peerrounds.cpp), each of SIZE bytes of
// the pattern numbered after its round, with a fresh object each:
//   send-rounds KEY COUNT SIZE      Create, the size, the bytes, Flush, a
//       wait for the receiver's confirmation, Release, and the next Create
//       at once; prints "sent=ROUNDS" and " failed=ROUND:WHAT" at a failure
//   receive-rounds KEY COUNT SIZE   Open (passing over the last stream's
//       channel, confirmed already), read and check, confirm, Release;
//       prints "received=ROUNDS" likewise
#ifndef TANDRY_TESTS_PEEROPERATIONS_H
#define TANDRY_TESTS_PEEROPERATIONS_H

namespace tandry_test {

class PeerScript;

void addStreamOperations(PeerScript& script);
void addSystemOperations(PeerScript& script);
void addRoundOperations(PeerScript& script);
void addHostOperations(PeerScript& script);

}  // namespace tandry_test

#endif  // TANDRY_TESTS_PEEROPERATIONS_H
