// How a channel's key names its segments, the same for every Qt version from
// 5.15 on, so that processes built with different Qt versions meet.
#ifndef TANDRY_SHAREDKEY_H
#define TANDRY_SHAREDKEY_H

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include "keyobjects.h"

namespace tandry {

// The host's 8-bit key as text; a null key reads as an empty one.
QString keyText(const char* key);

// Whether the key's bytes are text in UTF-8, as every key must be: Qt makes
// the names of a key's objects from the key as text, so two keys that
// differ only in bytes that are not UTF-8 could name one channel in a host
// that decodes them with replacement characters (as the command line does).
// A null key counts as text (it is refused as empty). Sets errno to EILSEQ
// when it is not, for the report that follows.
bool keyIsText(const char* key);

// Gives `memory` the key `key` in the form Qt 5.15 and 6.4 use (System V on
// Unix), also on Qt versions whose default key type differs. Touches no file.
// False, and `memory` left without a key so that its attach and create fail
// at once, when the key is too long for the system or the temporary
// directory is missing or refuses new files.
bool setChannelKey(QSharedMemory& memory, const QString& key);

// Readies the key files of `memory`'s key with the setup lock held, before
// Qt's first attach or create (see keyobjects.h). When an object under the
// key belongs to another user or to another key, `memory` is left without a
// key and the result is false. `made` as for claimKeyObjects.
bool claimChannelKey(QSharedMemory& memory, KeyUse use, ClaimMade& made);

// True when `memory` has the key that setChannelKey gives for `key`.
bool holdsChannelKey(const QSharedMemory& memory, const QString& key);

// The longest key, in bytes, that is never refused for its length.
int maxKeyLength();

// True when the temporary folder, where every key's files are made and
// found, does not exist or is not a folder: as TMPDIR names it on Unix,
// where Qt then names no folder at all, and as Qt names it on Windows. No
// channel can be made or found then. A key file that is missing tells
// nothing of the kind: a key being passed on puts its files aside for a
// moment.
bool temporaryFolderMissing();

}  // namespace tandry

#endif  // TANDRY_SHAREDKEY_H
