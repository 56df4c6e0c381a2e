// The names of a key's objects, which every part of the library, the
// channel listing and the tests share: how Qt spells a key's segment and
// semaphore for every Qt version from 5.15 on, the lengths those names may
// have, and the key files through which Qt finds them on Unix. Pure
// naming: nothing here touches a file or an object (keyobjects.cpp).
#ifndef TANDRY_KEYNAMES_H
#define TANDRY_KEYNAMES_H

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

namespace tandry {

// How Qt names a key's objects, the same for every Qt version from 5.15 on:
// a prefix, the key's ASCII letters (a-z, A-Z) and the hexadecimal digits
// of the key's SHA-1. A channel's control segment has the ring's key
// followed by kControlSuffix.
inline constexpr char kSegmentPrefix[] = "qipc_sharedmemory_";
inline constexpr char kSemaphorePrefix[] = "qipc_systemsem_";
inline constexpr int kKeyHashDigits = 40;
inline constexpr char kControlSuffix[] = "_cmd";
// The longest file name; on Windows the length at which the system cuts
// the names of the ring and of the control segment to one and the same.
inline constexpr int kMaxNameLength = 255;
// The most ASCII letters a channel's key may hold: its control segment's
// name, the longest, then still fits in kMaxNameLength (keycheck.h).
inline constexpr int kMaxKeyLetters =
    kMaxNameLength - int(sizeof(kSegmentPrefix) - 1) -
    int(sizeof(kControlSuffix) - 2) - kKeyHashDigits;
#if !defined(_WIN32)
// The project id with which Qt derives a System V key from a key file.
inline constexpr int kQtProjectId = 'Q';
#endif

// How a channel's key names its objects, the same for every Qt version from
// 5.15 on, so that processes built with different Qt versions meet: Qt 5's
// names, which Qt 6.6 and later keep as the "legacy" native key. These are
// the only places that know how a Qt version spells it (keyobjects.cpp).

// Gives `memory` the key `key` in that form.
void setLegacyKey(QSharedMemory& memory, const QString& key);
// Leaves `memory` without a key: every later attach or create fails at
// once, before Qt looks up any segment or semaphore.
void clearKey(QSharedMemory& memory);
// True when `memory` has the key that setLegacyKey gives for `key`.
bool holdsLegacyKey(const QSharedMemory& memory, const QString& key);
// The system's name of `memory`'s segment: on Unix the path of its key
// file, on Windows the name of its mapping. Empty without a key.
QString nativeName(const QSharedMemory& memory);
// Gives `to` the key of `from`, whatever its type.
void copyKey(QSharedMemory& to, const QSharedMemory& from);
// The system's name of the segment that `key` names, as nativeName.
QString nativeNameOf(const QString& key);

// The name of `prefix` beside the segment's name `segmentName`, after the
// same letters and hash, or an empty name when `segmentName` does not have
// the form Qt gives it.
QString siblingName(const QString& segmentName, const char* prefix);
// The name of Qt's semaphore behind the lock of the segment `segmentName`.
QString semaphoreNameOf(const QString& segmentName);

// The host's 8-bit key as text; a null key reads as an empty one.
QString keyText(const char* key);

// The files in the temporary directory through which Qt finds `key`'s
// segment and the semaphore of its lock; on Windows, which has no key
// files, the names of the two objects themselves.
QString segmentKeyFileOf(const QString& key);
QString semaphoreKeyFileOf(const QString& key);
}  // namespace tandry

#endif  // TANDRY_KEYNAMES_H
