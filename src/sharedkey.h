// How a channel's key names its segments, the same for every Qt version from
// 5.15 on, so that processes built with different Qt versions meet.
#ifndef TANDRY_SHAREDKEY_H
#define TANDRY_SHAREDKEY_H

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

namespace tandry {

// The host's 8-bit key as text; a null key reads as an empty one.
QString keyText(const char* key);

// Gives `memory` the key `key` in the form Qt 5.15 and 6.4 use (System V on
// Unix), also on Qt versions whose default key type differs. When a segment
// or lock under the key belongs to another user, `memory` is left without a
// key, so that its attach and create fail at once.
void setChannelKey(QSharedMemory& memory, const QString& key);

}  // namespace tandry

#endif  // TANDRY_SHAREDKEY_H
