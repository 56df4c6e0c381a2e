// Feeds a run of bytes to a QCryptographicHash under Qt 5 and Qt 6 alike
// (Qt 6 takes a byte view, Qt 5 a pointer and a length).
#ifndef TANDRY_TESTS_HASHBYTES_H
#define TANDRY_TESTS_HASHBYTES_H

#include <QtCore/QCryptographicHash>
#include <QtCore/QtGlobal>

namespace tandry_test {

inline void addBytes(QCryptographicHash& hash, const char* data, int count) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  hash.addData(QByteArrayView(data, count));
#else
  hash.addData(data, count);
#endif
}

}  // namespace tandry_test

#endif  // TANDRY_TESTS_HASHBYTES_H
