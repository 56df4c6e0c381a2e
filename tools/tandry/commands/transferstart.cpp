#include "commands/transferstart.h"

#include "cli/channelkey.h"
#include "cli/console.h"
#include "cli/exitstatus.h"
#include "commands/channelfailure.h"
#include "transfer/threadstart.h"

namespace tool {

int startTransfer(const Options& options, bool withHash, TransferStart* start) {
  start->key = channelKeyBytes(options.key);
  const QString keyProblem = keyTooLong(start->key);
  if (!keyProblem.isEmpty()) {
    printError(keyProblem);
    return kExitUsage;
  }
  if (!temporaryFolderThere()) return kExitChannel;
  QString why;
  FileSideFailure failure = FileSideFailure::None;
  start->side = makeFileSide(int(options.chunkBytes), withHash, &why, &failure);
  if (start->side == nullptr) {
    if (failure == FileSideFailure::ChunkMemory) {
      printError(why);
      return kExitUsage;
    }
    printError(why, noThreadHint());
    return kExitChannel;
  }
  return kExitDone;
}

}  // namespace tool
