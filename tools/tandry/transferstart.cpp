/*
 * Prepares a transfer's key and then its file side, stopping at the first failure with its message
 * printed.
 */
#include "transferstart.h"

#include "channelkey.h"
#include "console.h"

namespace tool {

bool startTransfer(const Options& options, bool withHash,
                   TransferStart* start) {
  start->key = channelKeyBytes(options.key);
  const QString keyProblem = keyTooLong(start->key);
  if (!keyProblem.isEmpty()) {
    printError(keyProblem);
    return false;
  }
  QString why;
  start->side = makeFileSide(int(options.chunkBytes), withHash, &why);
  if (start->side == nullptr) {
    printError(why);
    // start->key stays filled on this path, so go by the result.
    return false;
  }
  return true;
}

}  // namespace tool
