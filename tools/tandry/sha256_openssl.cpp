/*
 * Computes a SHA-256 digest piece by piece through OpenSSL's EVP interface. The context pointer
 * doubles as the state flag: once it is null, add() does nothing and result() returns an empty
 * array.
 */
#include <openssl/evp.h>

#include "sha256.h"

namespace tool {

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(new State) {
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    // Out of memory in the library: result() then gives no digest, which
    // every caller treats as a failed check.
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t length) {
  if (state_->context == nullptr || length == 0) return;
  if (EVP_DigestUpdate(state_->context, data, length) != 1) {
    EVP_MD_CTX_free(state_->context);
    state_->context = nullptr;
  }
}

QByteArray Sha256::result() {
  if (state_->context == nullptr) return QByteArray();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = EVP_DigestFinal_ex(state_->context, digest, &length) == 1;
  // Finishing uses the context up, so it is freed whether or not the digest came out. A second
  // result() therefore returns an empty array, and the null pointer keeps ~State from freeing the
  // context twice.
  EVP_MD_CTX_free(state_->context);
  state_->context = nullptr;
  if (!ok) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

}  // namespace tool
