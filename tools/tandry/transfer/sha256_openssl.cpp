// libcrypto is loaded the first time a hash is made, not when the command
// starts: most transfers do not hash, and loading it is a good part of what
// a short transfer costs. Where it cannot be loaded, Qt's SHA-256 gives the
// same digest, slower.
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <memory>

#include "transfer/qtsha256.h"
#include "transfer/sha256.h"

namespace tool {

namespace {

// The library of the headers this was built with, by its versioned name:
// the unversioned one comes only with the development package.
#if defined(OPENSSL_VERSION_MAJOR) && OPENSSL_VERSION_MAJOR >= 3
#define TANDRY_STRINGIFY2(x) #x
#define TANDRY_STRINGIFY(x) TANDRY_STRINGIFY2(x)
constexpr const char* kLibcrypto =
    "libcrypto.so." TANDRY_STRINGIFY(OPENSSL_VERSION_MAJOR);
#else
constexpr const char* kLibcrypto = "libcrypto.so.1.1";
#endif

// The calls of libcrypto that the hash uses.
struct Libcrypto {
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) finish = nullptr;

  template <typename Call>
  bool find(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(dlsym(library, name));
    return call != nullptr;
  }

  // Loads the library and finds every call, or none: the library stays
  // loaded for the rest of the process.
  bool load() {
    void* library = dlopen(kLibcrypto, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    if (find(library, "EVP_MD_CTX_new", newContext) &&
        find(library, "EVP_MD_CTX_free", freeContext) &&
        find(library, "EVP_sha256", sha256) &&
        find(library, "EVP_DigestInit_ex", init) &&
        find(library, "EVP_DigestUpdate", update) &&
        find(library, "EVP_DigestFinal_ex", finish)) {
      return true;
    }
    *this = Libcrypto();
    dlclose(library);
    return false;
  }
};

// Null where libcrypto cannot be loaded. Loaded once, by the first caller,
// whichever thread that is.
const Libcrypto* libcrypto() {
  static const std::unique_ptr<Libcrypto> loaded = [] {
    std::unique_ptr<Libcrypto> calls(new Libcrypto);
    if (!calls->load()) calls.reset();
    return calls;
  }();
  return loaded.get();
}

}  // namespace

struct Sha256::State {
  const Libcrypto* crypto = libcrypto();
  EVP_MD_CTX* context = nullptr;
  // Qt's hash, where libcrypto is not there.
  std::unique_ptr<QCryptographicHash> fallback;

  void drop() {
    if (context != nullptr) crypto->freeContext(context);
    context = nullptr;
  }
  ~State() { drop(); }
};

Sha256::Sha256() : state_(new State) {
  State& s = *state_;
  if (s.crypto == nullptr) {
    s.fallback.reset(new QCryptographicHash(QCryptographicHash::Sha256));
    return;
  }
  s.context = s.crypto->newContext();
  if (s.context == nullptr ||
      s.crypto->init(s.context, s.crypto->sha256(), nullptr) != 1) {
    // Out of memory in the library: result() then gives no digest, which
    // every caller treats as a failed check.
    s.drop();
  }
}

Sha256::~Sha256() = default;

void Sha256::add(const char* data, std::size_t length) {
  State& s = *state_;
  if (s.fallback) {
    addToQtHash(*s.fallback, data, length);
    return;
  }
  if (s.context == nullptr || length == 0) return;
  if (s.crypto->update(s.context, data, length) != 1) s.drop();
}

QByteArray Sha256::result() {
  State& s = *state_;
  if (s.fallback) return s.fallback->result();
  if (s.context == nullptr) return QByteArray();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool ok = s.crypto->finish(s.context, digest, &length) == 1;
  s.drop();
  if (!ok) return QByteArray();
  return QByteArray(reinterpret_cast<const char*>(digest), int(length));
}

}  // namespace tool
