#include <windows.h>

#include <QtCore/QDir>

#include "platform/channelsystem.h"

namespace tool {

QString temporaryFolderPath() { return QDir::tempPath(); }

QString temporaryFolderAsGiven() {
  return QStringLiteral("%1 (set by TMP or TEMP)")
      .arg(QDir::toNativeSeparators(QDir::tempPath()));
}

// Windows has no limit of descriptors that a channel would meet first.
unsigned int descriptorShortage() { return 0; }

// Not looked at: the library tells the fault itself.
int newFileError(const QString&) { return 0; }

bool folderIsFull(int) { return false; }

QString newFileErrorText(int) { return QString(); }

// The library's errors here are GetLastError's codes, none of which tells a
// fault of the key apart: the ring is the likely one. A lack of memory is
// told as such: a receiver that cannot map the sender's ring (a 32-bit one
// and a large ring) is told to ask for a smaller one.
ChannelFault channelFault(unsigned int systemError) {
  switch (systemError) {
    case 0:
      return ChannelFault::Unknown;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ChannelFault::NoMemory;
    default:
      return ChannelFault::Other;
  }
}

QString unmappableRingAdvice() {
  return QStringLiteral(
      "This process's address space (2 GiB for a 32-bit program, its DLLs "
      "included) or the system's memory has no room for the sender's "
      "--ring: send with a smaller --ring, or receive with the 64-bit "
      "tandry.");
}

}  // namespace tool
