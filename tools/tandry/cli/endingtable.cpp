#include "cli/endingtable.h"

#include <iterator>

#include "tandry_host.h"

namespace tool {

namespace {

constexpr int kNone = kNoLibraryStatus;

// The arguments of the rows that share them:
// - send's ends of the stream: %1 the bytes sent "of" the announced size,
//   %2 the reason of a stop, %3 the bytes sent, %4 FILE as named, %5 why it
//   could not be read, %6 the announced size;
// - recv's ends of the stream: %1 the bytes that arrived, %2 the announced
//   size, %3 the reason of a stop, %4 FILE as named, %5 why it could not be
//   written, %6 what FILE or its part holds now.
constexpr EndingRow kRows[] = {
    {Ending::TerminalOutput, Side::Recv, kNone, kExitUsage,
     "the stream is not written to a terminal",
     "Give a FILE, redirect standard output, or use -f to force it."},
    {Ending::TerminalInput, Side::Send, kNone, kExitUsage,
     "the stream is not read from a terminal",
     "Give a FILE, redirect standard input, or use -f to force it."},
    // %1: what is wrong with the key (channelkey).
    {Ending::KeyNotText, Side::Any, kNone, kExitUsage, "%1", ""},
    {Ending::KeyTooLong, Side::Any, kNone, kExitUsage, "%1", ""},
    // %1: the chunks that could not be had (fileside).
    {Ending::ChunkMemory, Side::Any, kNone, kExitUsage, "%1", ""},
    // %1: what found no thread, %2: what to do (threadstart).
    {Ending::NoThread, Side::Any, kNone, kExitChannel, "%1", "%2"},
    {Ending::NoChannelObject, Side::Any, kNone, kExitChannel,
     "out of memory for a channel object", ""},
    // %1, %2: channelfailure's headline and advice.
    {Ending::ChannelUnusable, Side::Any, kNone, kExitChannel, "%1", "%2"},
    {Ending::OutputLost, Side::Any, kNone, kExitFileError,
     "cannot write standard output: %1",
     "What the command printed there (the SHA-256, the summary) is lost."},

    {Ending::SendDone, Side::Send, TANDRY_STREAM_CONFIRMED, kExitDone, "", ""},
    {Ending::SendShortInput, Side::Send, TANDRY_STREAM_SHORT, kExitShort,
     "%4 ended short of the announced size",
     "It ended after %3, of the announced %6; the receiver has what there "
     "was."},
    {Ending::SendCannotRead, Side::Send, TANDRY_STREAM_SOURCE_FAILED,
     kExitFileError, "cannot read %4: %5", ""},
    {Ending::SendStopped, Side::Send, TANDRY_STREAM_STOPPED_HERE, kExitStopped,
     "%2: the transfer was stopped after %1", ""},
    {Ending::SendStoppedUnseen, Side::Send, kNone, kExitStopped,
     "%2: stopped before a receiver took a byte",
     "%1 had gone into the ring; none of it reached a receiver."},
    // Nothing was stopped: the receiver took the bytes and went.
    {Ending::SendUnconfirmedGone, Side::Send, kNone, kExitStopped, "%2",
     "%1 had been sent; the receiver confirmed none of it."},
    {Ending::SendStoppedByPeer, Side::Send, TANDRY_STREAM_STOPPED_BY_PEER,
     kExitStopped, "the receiver stopped the transfer after %1 had been sent",
     ""},
    // A second receiver is refused by the library, so the one there took
    // every byte: it refused them, and says why on its side.
    {Ending::SendRefused, Side::Send, TANDRY_STREAM_UNCONFIRMED, kExitStopped,
     "the receiver refused the stream: it stopped without confirming the "
     "bytes sent",
     "It took the %3 sent and did not confirm them: their SHA-256 was not the "
     "one it expected (--expect-sha256), or it could not keep them. Its own "
     "message says which."},
    {Ending::SendSizeMismatch, Side::Send, TANDRY_STREAM_SIZE_MISMATCH,
     kExitShort, "the stream did not keep to its announced size",
     "%1 had been sent; the receiver confirmed none of it."},
    {Ending::SendRefusedWrite, Side::Send, TANDRY_STREAM_CHANNEL_FAILED,
     kExitChannel, "the channel refused a write",
     "%1 had been sent. A damaged control record? The library's log says "
     "more."},

    {Ending::RecvDone, Side::Recv, TANDRY_STREAM_CONFIRMED, kExitDone, "", ""},
    // %1: the reason of the stop, %2: FILE as named.
    {Ending::RecvFifoStopped, Side::Recv, kNone, kExitStopped,
     "%1 while waiting to open %2, a FIFO with no reader", ""},
    // %1: FILE as named, %2: why it cannot be written, as a sentence.
    {Ending::RecvCannotOpen, Side::Recv, kNone, kExitFileError,
     "cannot write %1", "%2"},
    // %1: the key.
    {Ending::RecvSecondReceiver, Side::Recv, TANDRY_STREAM_SECOND_RECEIVER,
     kExitChannel, "the channel '%1' already has a receiver",
     "More processes than its sender hold it, and a stream goes to one "
     "receiver only."},
    // %1: FILE as named.
    {Ending::RecvLockedOut, Side::Recv, kNone, kExitFileError,
     "%1 is locked by another process",
     "Most likely the sender reads it: the same file on both sides is "
     "refused."},
    // %1: the key, %2: --timeout, %3: the temporary folder.
    {Ending::RecvNoChannel, Side::Recv, kNone, kExitChannel,
     "no channel '%1' appeared within %2 s",
     "Is the sender running, with the same key and the same temporary "
     "folder? Here it is %3. A channel of another user cannot be opened "
     "either."},
    // %1: the reason of the stop, %2: the key.
    {Ending::RecvStoppedWaiting, Side::Recv, kNone, kExitStopped,
     "%1 while waiting for the channel '%2'", ""},
    // %1: the key.
    {Ending::RecvNotOpened, Side::Recv, kNone, kExitChannel,
     "the channel '%1' could not be opened; the library's log says more", ""},
    {Ending::RecvShort, Side::Recv, TANDRY_STREAM_SHORT, kExitShort,
     "the stream ended after %1 of the announced %2", "%6"},
    {Ending::RecvNoSize, Side::Recv, kNone, kExitShort,
     "the sender left without announcing the stream's size, so it cannot be "
     "told whole",
     "%6"},
    {Ending::RecvSizeMismatch, Side::Recv, TANDRY_STREAM_SIZE_MISMATCH,
     kExitShort,
     "the stream did not keep to its announced size (more bytes came, or the "
     "size changed on the way)",
     "%6"},
    {Ending::RecvStopped, Side::Recv, TANDRY_STREAM_STOPPED_HERE, kExitStopped,
     "%3: the transfer was stopped", "%6"},
    {Ending::RecvStoppedByPeer, Side::Recv, TANDRY_STREAM_STOPPED_BY_PEER,
     kExitStopped, "the sender stopped the transfer", "%6"},
    {Ending::RecvRefusedRead, Side::Recv, TANDRY_STREAM_CHANNEL_FAILED,
     kExitChannel,
     "the channel refused a read (a damaged control record?); the library's "
     "log says more; the transfer was stopped",
     "%6"},
    {Ending::RecvCannotWrite, Side::Recv, TANDRY_STREAM_SINK_FAILED,
     kExitFileError, "cannot write %4: %5; the transfer was stopped", "%6"},
    // %1: the expected SHA-256, %2: the received one, %3: what became of
    // the stream.
    {Ending::RecvMismatch, Side::Recv, kNone, kExitMismatch,
     "the stream's SHA-256 is not the one expected",
     "Expected %1, received %2. %3"},

    // %1: the temporary folder.
    {Ending::ListUnreadable, Side::List, kNone, kExitChannel,
     "cannot read the temporary folder %1", ""},
    // %1: the key, %2: the temporary folder.
    {Ending::ListNoLeftover, Side::List, TANDRY_REMOVE_NOT_FOUND, kExitChannel,
     "no leftover of this user under '%1' in %2", ""},
    {Ending::ListLive, Side::List, TANDRY_REMOVE_LIVE, kExitChannel,
     "'%1' is a live channel: a process holds it; not removed", ""},
    {Ending::ListOtherUser, Side::List, TANDRY_REMOVE_OTHER_USER, kExitChannel,
     "objects of another user sit under '%1'; nothing removed", ""},
    // %1: the key, %2: the system's error, or "refused".
    {Ending::ListNotRemoved, Side::List, kNone, kExitChannel,
     "cannot remove '%1': %2", ""},

    {Ending::DemoNoXorriso, Side::Demo, kNone, kExitFileError,
     "the demo makes and reads its image with xorriso, which is not "
     "installed (on Debian: apt-get install xorriso)",
     ""},
    // %1: the folder.
    {Ending::DemoNoWorkFolder, Side::Demo, kNone, kExitFileError,
     "cannot make a temporary folder in %1", ""},
    // %1: the step's own words.
    {Ending::DemoStopped, Side::Demo, kNone, kExitStopped, "%1", ""},
    {Ending::DemoFailed, Side::Demo, kNone, kExitFileError, "%1", ""},
    {Ending::DemoSideFailed, Side::Demo, kNone, kExitOfTheSide, "%1", ""},
};

}  // namespace

const EndingRow* endingRows(std::size_t* count) {
  *count = std::size(kRows);
  return kRows;
}

const EndingRow& endingRow(Ending ending) {
  // Every ending has its row at its own place, which a test holds to.
  return kRows[std::size_t(ending)];
}

Ending endingOfStatus(Side side, int status, Ending otherwise) {
  for (const EndingRow& row : kRows) {
    if (row.side == side && row.libraryStatus == status) return row.ending;
  }
  return otherwise;
}

}  // namespace tool
