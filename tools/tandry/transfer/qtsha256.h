// Qt's SHA-256, for the build without libcrypto and for a machine where
// libcrypto cannot be loaded.
#ifndef TANDRY_TOOL_QTSHA256_H
#define TANDRY_TOOL_QTSHA256_H

#include <QtCore/QCryptographicHash>
#include <algorithm>
#include <climits>
#include <cstddef>

namespace tool {

inline void addToQtHash(QCryptographicHash& hash, const char* data,
                        std::size_t length) {
  // Qt 5 takes an int length.
  while (length > 0) {
    const int piece = int(std::min<std::size_t>(length, INT_MAX));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    hash.addData(QByteArrayView(data, piece));
#else
    hash.addData(data, piece);
#endif
    data += piece;
    length -= std::size_t(piece);
  }
}

}  // namespace tool

#endif  // TANDRY_TOOL_QTSHA256_H
