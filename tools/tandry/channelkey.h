// Whether a key can name a channel on this system at all, checked before
// the library is asked, so that both sides refuse such a key at once and
// say why (the library's Create and Open refuse it too, but with nothing
// that tells it from a key in use or a channel not there yet).
#ifndef TANDRY_TOOL_CHANNELKEY_H
#define TANDRY_TOOL_CHANNELKEY_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace tool {

// The most letters (a-z, A-Z) a key may hold; other characters are free.
int maxKeyLetters();
// The letters of the key as the library sees them, one per byte.
int keyLetters(const QByteArray& key);
// Empty when `key` fits, else the sentence that says why not.
QString keyTooLong(const QByteArray& key);

}  // namespace tool

#endif  // TANDRY_TOOL_CHANNELKEY_H
