// TandryListChannels and TandryRemoveLeftover: the host's structs filled
// from the platform's look (channellist_posix.cpp, channellist_win.cpp).
#include "channellist.h"

#include <algorithm>
#include <cstring>

#include "keycheck.h"
#include "keynames.h"
#include "keyrecord.h"
#include "tandry_host.h"

namespace tandry {

void takeRecord(const CmdBlock& record, ListedChannel& channel) {
  // A receiver confirms by storing the size inverted (~size, below -1).
  const bool confirmed = record.isoSize < -1;
  // Inverting twice gives the size back: a stored -1001 is below -1, so it counts as confirmed and
  // yields ~(-1001) = 1000, while a stored 1000 or -1 is taken as it stands.
  channel.announced = confirmed ? ~record.isoSize : record.isoSize;
  if (channel.announced < -1) channel.announced = -1;
  if (confirmed) channel.flags |= TANDRY_CHANNEL_CONFIRMED;
  if (record.endFlag != 0) channel.flags |= TANDRY_CHANNEL_ENDED;
  if (record.stopFlag != 0) channel.flags |= TANDRY_CHANNEL_STOPPED;
  channel.held = record.dataLen;
  channel.ring = record.bufSize;
}

// A recorded key counts only if the native name computed from it equals the name of the object it
// was found in, so a half-written or foreign record yields an empty array.
QByteArray verifiedKey(const QByteArray& recorded, const QString& nativeName) {
  // An embedded null must be refused here: the calls below take a C string and would check only
  // the part before it.
  if (recorded.isEmpty() || recorded.size() > kMaxRecordedKeyBytes ||
      recorded.contains('\0') || !keyIsText(recorded.constData()))
    return QByteArray();
  return nativeNameOf(keyText(recorded.constData())) == nativeName
             ? recorded
             : QByteArray();
}

}  // namespace tandry

namespace {

bool inKeyOrder(const tandry::ListedChannel& a,
                const tandry::ListedChannel& b) {
  // Channels without a verified key have an empty one and come first among those of equal letters.
  if (a.letters != b.letters) return a.letters < b.letters;
  return a.key < b.key;
}

}  // namespace

extern "C" {

// Returns how many channels were passed, including the one at which the callback stopped the
// listing by returning 0, or -1 for a null callback or a failed look.
int TandryListChannels(TandryChannelFn each, void* context) {
  if (each == nullptr) return -1;
  std::vector<tandry::ListedChannel> found;
  if (!tandry::findChannels(found)) return -1;
  std::sort(found.begin(), found.end(), inKeyOrder);
  int passed = 0;
  for (const tandry::ListedChannel& channel : found) {
    TandryChannelInfo info;
    std::memset(&info, 0, sizeof info);
    info.size = sizeof info;
    info.flags = channel.flags;
    // Both strings point into `found`, so the host must copy what it wants to keep.
    info.key = channel.key.isEmpty() ? nullptr : channel.key.constData();
    info.letters = channel.letters.constData();
    info.announced = channel.announced;
    info.held = channel.held;
    info.ring = channel.ring;
    info.attached = channel.attached;
    info.creator = channel.creator;
    ++passed;
    if (each(context, &info) == 0) break;
  }
  return passed;
}

int TandryRemoveLeftover(const char* key, TandryRemoved* removed) {
  TandryRemoved counted;
  std::memset(&counted, 0, sizeof counted);
  counted.size = sizeof counted;
  // sizeof does not evaluate its operand, so a null `removed` is fine here.
  const unsigned int first = sizeof(removed->size);
  int status = TANDRY_REMOVE_BAD_ARGUMENTS;
  if (key != nullptr && *key != '\0' &&
      tandry::keyFault(key) == tandry::KeyFault::None &&
      (removed == nullptr || removed->size >= first))
    status = tandry::removeLeftover(tandry::keyText(key), counted);
  // Filled on failure too, so that systemError and partial counts reach the host.
  if (removed != nullptr && removed->size >= first) {
    const unsigned int hostSize = removed->size;
    // The host's size bounds the copy, which also overwrites the size field; hence the restore
    // afterwards.
    std::memcpy(removed, &counted,
                hostSize < sizeof counted ? hostSize : sizeof counted);
    removed->size = hostSize;
  }
  return status;
}

}  // extern "C"
