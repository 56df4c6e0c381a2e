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
// fault of the key apart: the ring is the likely one.
ChannelFault channelFault(unsigned int systemError) {
  return systemError == 0 ? ChannelFault::Unknown : ChannelFault::Other;
}

}  // namespace tool
