// What `tandry list` finds: the live channels of this user in the
// temporary folder, read without taking part in them.
#ifndef TANDRY_TOOL_LISTCHANNELS_H
#define TANDRY_TOOL_LISTCHANNELS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <cstdint>

namespace tool {

struct ChannelEntry {
  // The key, when its objects' file names give it back whole (a key of
  // letters a-z and A-Z only); else empty, and only `letters` is known.
  QString key;
  QString letters;           // the key's letters, which the file names keep
  std::int64_t size = -1;    // announced; -1 while not announced
  bool confirmed = false;    // a receiver has confirmed every byte
  std::int64_t held = 0;     // bytes in the ring
  std::int64_t ring = 0;     // the ring's capacity
  int attached = 0;          // processes attached to the ring
  std::int64_t creator = 0;  // the process that made the channel
  bool ended = false;        // the end mark is set
  bool stopped = false;      // the stop mark is set
};

// The channels, in the order of their keys' letters. False, with the
// sentence to print, where the platform has no way to list them.
bool findChannels(QList<ChannelEntry>* channels, QString* error);

}  // namespace tool

#endif  // TANDRY_TOOL_LISTCHANNELS_H
