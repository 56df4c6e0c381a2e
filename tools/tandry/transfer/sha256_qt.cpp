/*
 * Hashes through Qt alone: add() feeds the one QCryptographicHash that result() finishes.
 */
#include "transfer/qtsha256.h"
#include "transfer/sha256.h"

namespace tool {

struct Sha256::State {
  QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256() : state_(new State) {}

// Defaulted here, where State is complete, as unique_ptr needs to delete it.
Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t length) {
  addToQtHash(state_->hash, data, length);
}

QByteArray Sha256::result() { return state_->hash.result(); }

}  // namespace tool
