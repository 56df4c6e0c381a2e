#include "listchannels.h"

namespace tool {

// A named object of Windows cannot be found without its name, and the
// names keep only the key's letters and a hash.
bool findChannels(QList<ChannelEntry>* channels, QString* error) {
  channels->clear();
  *error = QStringLiteral("list is not supported on Windows yet");
  return false;
}

}  // namespace tool
