// Every way a command ends, in one table: which command it belongs to, the
// library's whole-stream status that it is the end of (if any), the exit
// status, the headline and the detail printed below it. The commands look
// their endings up here (endings.h prints them); --help and the manual page
// list the exit statuses that this table uses, which a test holds them to.
#ifndef TANDRY_TOOL_ENDINGTABLE_H
#define TANDRY_TOOL_ENDINGTABLE_H

#include <cstddef>

#include "cli/exitstatus.h"

namespace tool {

// The command an ending belongs to; Any for the steps they share.
enum class Side { Any, Send, Recv, List, Demo };

enum class Ending {
  // The command line and the first steps that every command shares.
  TerminalOutput,
  TerminalInput,
  KeyNotText,
  KeyTooLong,
  ChunkMemory,
  NoThread,
  NoChannelObject,
  ChannelUnusable,  // channelfailure's words for a channel not made or opened
  OutputLost,
  // send
  SendDone,
  SendShortInput,
  SendCannotRead,
  SendStopped,
  SendStoppedUnseen,
  SendUnconfirmedGone,  // every byte taken, none confirmed, nobody left
  SendStoppedByPeer,
  SendRefused,
  SendSizeMismatch,
  SendRefusedWrite,
  // recv
  RecvDone,
  RecvFifoStopped,
  RecvCannotOpen,
  RecvSecondReceiver,
  RecvLockedOut,
  RecvNoChannel,
  RecvStoppedWaiting,
  RecvNotOpened,
  RecvShort,
  RecvNoSize,
  RecvSizeMismatch,
  RecvStopped,
  RecvStoppedByPeer,
  RecvRefusedRead,
  RecvCannotWrite,
  RecvMismatch,
  // list
  ListUnreadable,
  ListNoLeftover,
  ListLive,
  ListOtherUser,
  ListNotRemoved,
  // demo: its steps say what failed in their own words
  DemoNoXorriso,
  DemoNoWorkFolder,
  DemoStopped,
  DemoFailed,
  DemoSideFailed,
};

// No status of the library's: the command found the condition itself.
constexpr int kNoLibraryStatus = -1;

// The exit status of the demo's side that failed, passed on.
constexpr int kExitOfTheSide = -1;

// One ending. `headline` and `detail` take %1 to %9 from the arguments that
// the command gives with the ending; an empty detail prints none.
struct EndingRow {
  Ending ending;
  Side side;
  // A TANDRY_STREAM_* value (list: a TANDRY_REMOVE_* value), or
  // kNoLibraryStatus.
  int libraryStatus;
  int exitStatus;  // an ExitStatus, or kExitOfTheSide
  const char* headline;
  const char* detail;
};

// The table, each row at its ending's place.
const EndingRow* endingRows(std::size_t* count);
const EndingRow& endingRow(Ending ending);
// The ending of `side` for the library's `status`; `otherwise` for a status
// that no row of the side names.
Ending endingOfStatus(Side side, int status, Ending otherwise);

}  // namespace tool

#endif  // TANDRY_TOOL_ENDINGTABLE_H
