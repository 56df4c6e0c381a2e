// SHA-256 of a stream of bytes. OpenSSL's libcrypto where the build uses it
// and the machine has it (it uses the processor's SHA instructions, about
// ten times faster than Qt's own code), loaded the first time a hash is
// made; Qt's QCryptographicHash otherwise (the Windows cross build).
#ifndef TANDRY_TOOL_SHA256_H
#define TANDRY_TOOL_SHA256_H

#include <QtCore/QByteArray>
#include <cstddef>
#include <memory>

namespace tool {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(const char* data, std::size_t length);
  // The 32-byte digest of everything added; the object is spent after it.
  QByteArray result();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tool

#endif  // TANDRY_TOOL_SHA256_H
