// Names a test's own QSharedMemory handle as the library names the
// segments of a channel (src/sharedkey.cpp), so that the handle reaches the
// same segment and semaphore: from Qt 6.6 on through the legacy native key,
// which keeps the names of Qt 5 and older Qt 6, where a plain key would
// name other objects. The helpers stay independent of the library's objects
// so that they can sit in a process that links the shared library.
#ifndef TANDRY_TESTS_LIBRARYKEY_H
#define TANDRY_TESTS_LIBRARYKEY_H

#include <QtCore/QSharedMemory>
#include <QtCore/QString>

namespace tandry_test {

inline void setLibraryKey(QSharedMemory& memory, const QString& key) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  memory.setNativeKey(QSharedMemory::legacyNativeKey(key));
#else
  memory.setKey(key);
#endif
}

}  // namespace tandry_test

#endif  // TANDRY_TESTS_LIBRARYKEY_H
