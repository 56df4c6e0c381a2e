// The whole key of a channel, kept beside its objects by the Create that
// made it, so that a listing shows it: the system's names of the objects
// keep only the key's ASCII letters and a hash of it.
#ifndef TANDRY_KEYRECORD_H
#define TANDRY_KEYRECORD_H

#include <QtCore/QByteArray>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>

namespace tandry {

// Records `key` for the channel whose ring `ring` has just been made and
// is attached. On Unix the key's bytes go into the ring's key file, which
// the creator owns and which Qt only ever makes empty, looks up by its
// identity and removes; on Windows, which has no key files, into a small
// file in the temporary folder named after the ring's mapping. A failure
// costs only the key's display, so none is reported.
void recordChannelKey(const QSharedMemory& ring, const QString& key);

// Drops the record of the channel whose ring `ring` names, once this
// process has let go of it, when nobody holds the channel any more: on
// Windows the record file would otherwise stay until a listing finds it
// stale. On Unix there is nothing to do.
void forgetChannelKey(const QSharedMemory& ring);

// The key's bytes that `recorded` holds when they are the key of the
// objects whose system name (a key file's path, or a mapping's name) is
// `nativeName`: text in UTF-8 whose letters and hash give exactly that
// name. Empty for a planted, stale or partly written record.
QByteArray verifiedKey(const QByteArray& recorded, const QString& nativeName);

// The most bytes of a record that are read: longer keys are not recorded.
constexpr int kMaxRecordedKeyBytes = 64 * 1024;

}  // namespace tandry

#endif  // TANDRY_KEYRECORD_H
