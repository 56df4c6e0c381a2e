// The first step that `send` and `recv` share: the key as the library
// takes it, and the file side with its two chunks.
#ifndef TANDRY_TOOL_TRANSFERSTART_H
#define TANDRY_TOOL_TRANSFERSTART_H

#include <QtCore/QByteArray>
#include <memory>

#include "filestreams.h"
#include "options.h"

namespace tool {

struct TransferStart {
  QByteArray key;
  std::shared_ptr<FileSide> side;
};

// False, with the message printed, when the key is too long for this
// system or the memory for the chunks cannot be had (a --chunk too large):
// both are the command line's fault, and the command ends with kExitUsage.
bool startTransfer(const Options& options, bool withHash, TransferStart* start);

}  // namespace tool

#endif  // TANDRY_TOOL_TRANSFERSTART_H
