/*
 * Feeds data to Qt's SHA-256 hash in pieces that fit an int and returns the raw digest.
 */
#include <QtCore/QCryptographicHash>
#include <algorithm>
#include <climits>

#include "sha256.h"

namespace tool {

struct Sha256::State {
  QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256() : state_(new State) {}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t length) {
  // Qt 5 takes an int length.
  while (length > 0) {
    // With a 32-bit int, 3,000,000,000 bytes go in as 2,147,483,647 and then 852,516,353; the
    // split does not change the digest.
    const int piece = int(std::min<std::size_t>(length, INT_MAX));
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    state_->hash.addData(QByteArrayView(data, piece));
#else
    state_->hash.addData(data, piece);
#endif
    data += piece;
    length -= std::size_t(piece);
  }
}

QByteArray Sha256::result() { return state_->hash.result(); }

}  // namespace tool
