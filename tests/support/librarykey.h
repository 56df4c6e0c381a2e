// Names a test's own QSharedMemory handle as the library names the
// segments of a channel, through the library's key backend, so that the
// handle reaches the same segment and semaphore.
#ifndef TANDRY_TESTS_LIBRARYKEY_H
#define TANDRY_TESTS_LIBRARYKEY_H

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

#include "keynames.h"

namespace tandry_test {

inline void setLibraryKey(QSharedMemory& memory, const QString& key) {
  tandry::setLegacyKey(memory, key);
}

}  // namespace tandry_test

#endif  // TANDRY_TESTS_LIBRARYKEY_H
