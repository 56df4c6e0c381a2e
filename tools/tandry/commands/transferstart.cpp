/*
 * Checks the key and the temporary folder before it builds the file side, so that either failure
 * returns with no side made.
 */
#include "commands/transferstart.h"

#include "cli/channelkey.h"
#include "cli/endings.h"
#include "commands/channelfailure.h"
#include "transfer/threadstart.h"

namespace tool {

int startTransfer(const Options& options, bool withHash, TransferStart* start) {
  // The key is stored before it is checked, so a failed start can leave it set; only kExitDone
  // promises a usable side.
  start->key = channelKeyBytes(options.key);
  const QString keyProblem = keyTooLong(start->key);
  if (!keyProblem.isEmpty()) return endWith(Ending::KeyTooLong, {keyProblem});
  ChannelFailureText missing;
  if (!temporaryFolderThere(&missing)) {
    return endWith(Ending::ChannelUnusable, {missing.message, missing.details});
  }
  QString why;
  FileSideFailure failure = FileSideFailure::None;
  start->side = makeFileSide(int(options.chunkBytes), withHash, &why, &failure);
  if (start->side == nullptr) {
    // Every failure but ChunkMemory, even one left at None, is told as a missing thread.
    if (failure == FileSideFailure::ChunkMemory) {
      return endWith(Ending::ChunkMemory, {why});
    }
    return endWith(Ending::NoThread, {why, noThreadHint()});
  }
  return kExitDone;
}

}  // namespace tool
