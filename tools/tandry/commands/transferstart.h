// The first step that `send` and `recv` share: the key as the library
// takes it, and the file side with its two chunks and its hash thread.
#ifndef TANDRY_TOOL_TRANSFERSTART_H
#define TANDRY_TOOL_TRANSFERSTART_H

#include <QtCore/QByteArray>
#include <memory>

#include "cli/options.h"
#include "transfer/fileside.h"

namespace tool {

struct TransferStart {
  QByteArray key;
  std::shared_ptr<FileSide> side;
};

// kExitDone, or the exit status with the message printed: kExitUsage when
// the key is too long for this system or the memory for the chunks cannot
// be had (a --chunk too large), both the command line's fault; kExitChannel
// when the temporary folder, where channels are made and found, is missing,
// or the system gives no thread for the hash.
int startTransfer(const Options& options, bool withHash, TransferStart* start);

}  // namespace tool

#endif  // TANDRY_TOOL_TRANSFERSTART_H
