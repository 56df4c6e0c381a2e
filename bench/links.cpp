/*
 * Picks the code that opens each end of a stream from the transport in the parameters, and makes
 * up the names that streams and files go by. Both openers hand on the same address and `error`, so
 * producer and consumer meet as long as they get equal parameters.
 */
#include "links.h"

#include <unistd.h>

#include <atomic>
#include <random>

namespace bench {

// The counter separates calls within a process, the process id separates running processes, and
// the random part, drawn once per process, separates a later process that gets the same id again.
std::string uniqueName(const char* prefix) {
  static std::atomic<int> counter{0};
  static const unsigned random = std::random_device{}();
  return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter++) + "-" + std::to_string(random % 100000);
}

std::unique_ptr<ProducerLink> openProducerLink(const StreamParams& params,
                                               const std::string& address,
                                               std::string& error) {
  switch (params.transport) {
    case Transport::Library:
      return openLibraryProducer(params, address, error);
    case Transport::Reference:
      return openReferenceProducer(params, address, error);
    case Transport::Pipe:
      return openFdProducer(address, error);
  }
  // Reached when the value matches no case; without a default label, compilers can warn about an
  // enumerator left out.
  error = "unknown transport";
  return nullptr;
}

std::unique_ptr<ConsumerLink> openConsumerLink(const StreamParams& params,
                                               const std::string& address,
                                               std::string& error) {
  switch (params.transport) {
    case Transport::Library:
      return openLibraryConsumer(params, address, error);
    case Transport::Reference:
      return openReferenceConsumer(address, error);
    case Transport::Pipe:
      return openFdConsumer(address, error);
  }
  error = "unknown transport";
  return nullptr;
}

}  // namespace bench
