// The listing of this user's channels and the removal of leftovers, behind
// TandryListChannels and TandryRemoveLeftover: channellist.cpp holds the
// exported calls, channellist_posix.cpp and channellist_win.cpp the looks
// at each platform's objects.
#ifndef TANDRY_CHANNELLIST_H
#define TANDRY_CHANNELLIST_H

#include <QtCore/QByteArray>
#include <cstdint>
#include <vector>

#include "cmdblock.h"
#include "tandry_host.h"

namespace tandry {

struct ListedChannel {
  QByteArray key;          // UTF-8; empty where no verified record gives it
  QByteArray letters;      // the key's ASCII letters, from the objects' names
  unsigned int flags = 0;  // TandryChannelFlag
  std::int64_t announced = -1;
  std::int64_t held = 0;
  std::int64_t ring = 0;
  int attached = 0;
  std::int64_t creator = 0;
};

// Takes a control record's fields, as a read-only look copied them, into
// `channel`: the size as announced (a confirmed size is stored inverted),
// the marks, the bytes held and the ring's capacity.
void takeRecord(const CmdBlock& record, ListedChannel& channel);

// Appends this user's channels in the temporary folder, live ones and
// leftovers, in no particular order. False when the folder cannot be read.
bool findChannels(std::vector<ListedChannel>& found);

// Removes the leftover under `key` (a TandryRemoveStatus), counting what
// went in `removed`, which is the library's own full-sized struct.
int removeLeftover(const QString& key, TandryRemoved& removed);

}  // namespace tandry

#endif  // TANDRY_CHANNELLIST_H
