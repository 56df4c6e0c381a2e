// The two ends of a stream for each transport. The producer's end is made
// first, in the benchmark's own process; it tells the consumer, a second
// process, where to find the stream.
#ifndef TANDRY_BENCH_LINKS_H
#define TANDRY_BENCH_LINKS_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"

namespace bench {

class ProducerLink {
 public:
  virtual ~ProducerLink() = default;
  // Where the consumer finds the stream: a key, a name or a descriptor.
  virtual std::string address() const = 0;
  // Descriptors the consumer process must inherit.
  virtual std::vector<int> inheritedFds() const { return {}; }
  // Called once the consumer runs: closes what only the consumer needs, so
  // that the end of the stream is seen.
  virtual void consumerStarted() {}
  // Moves all `count` bytes; false when the stream broke.
  virtual bool send(const char* data, std::int64_t count) = 0;
  // Marks the end of the stream.
  virtual bool finish() = 0;
};

class ConsumerLink {
 public:
  virtual ~ConsumerLink() = default;
  // Fills `data` with `count` bytes, or fewer at the end of the stream;
  // -1 when the stream broke.
  virtual std::int64_t receive(char* data, std::int64_t count) = 0;
};

// Both return a null pointer and say why in `error` when the link cannot be
// made.
std::unique_ptr<ProducerLink> openProducerLink(const StreamParams& params,
                                               std::string& error);
std::unique_ptr<ConsumerLink> openConsumerLink(const StreamParams& params,
                                               const std::string& address,
                                               std::string& error);

// Ends that join a stream somebody else made: a descriptor inherited from
// the starting process, or a message queue that already exists.
std::unique_ptr<ProducerLink> fdSender(int fd);
std::unique_ptr<ProducerLink> openQueueSender(const std::string& name,
                                              std::string& error);

// A name no other run or user of the machine picks, for keys and queues.
std::string uniqueName(const char* prefix);

// The links of each transport, behind the two functions above.
std::unique_ptr<ProducerLink> openLibraryProducer(const StreamParams& params,
                                                  std::string& error);
std::unique_ptr<ConsumerLink> openLibraryConsumer(const StreamParams& params,
                                                  const std::string& address,
                                                  std::string& error);
std::unique_ptr<ProducerLink> openReferenceProducer(const StreamParams& params,
                                                    std::string& error);
std::unique_ptr<ConsumerLink> openReferenceConsumer(const StreamParams& params,
                                                    const std::string& address,
                                                    std::string& error);
std::unique_ptr<ProducerLink> openFdProducer(const StreamParams& params,
                                             std::string& error);
std::unique_ptr<ConsumerLink> openFdConsumer(const StreamParams& params,
                                             const std::string& address,
                                             std::string& error);
std::unique_ptr<ProducerLink> openQueueProducer(const StreamParams& params,
                                                std::string& error);
std::unique_ptr<ConsumerLink> openQueueConsumer(const StreamParams& params,
                                                const std::string& address,
                                                std::string& error);

}  // namespace bench

#endif  // TANDRY_BENCH_LINKS_H
