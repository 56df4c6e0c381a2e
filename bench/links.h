// The two ends of a stream for each transport, each in a process of its
// own. Both are given the same address, which the benchmark chose: the key
// of a channel or ring, or, for a pipe, the number of the descriptor that
// the side inherited.
#ifndef TANDRY_BENCH_LINKS_H
#define TANDRY_BENCH_LINKS_H

#include <cstdint>
#include <memory>
#include <string>

#include "bench_common.h"
#include "tandry.h"

namespace bench {

class ProducerLink {
 public:
  virtual ~ProducerLink() = default;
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

// The producer's end makes the stream (but for a descriptor, which the
// benchmark made), the consumer's joins it. Both return a null pointer and
// say why in `error` when the link cannot be made.
std::unique_ptr<ProducerLink> openProducerLink(const StreamParams& params,
                                               const std::string& address,
                                               std::string& error);
std::unique_ptr<ConsumerLink> openConsumerLink(const StreamParams& params,
                                               const std::string& address,
                                               std::string& error);

// Owns one channel object of the library and gives it back to it.
struct ChannelObject {
  ChannelObject() = default;
  ChannelObject(const ChannelObject&) = delete;
  ChannelObject& operator=(const ChannelObject&) = delete;
  ~ChannelObject() {
    if (file != nullptr) file->Release();
  }
  ITandryFile* file = ITandryFile::CreateInstance();
};

// A name no other run or user of the machine picks, for keys and files.
std::string uniqueName(const char* prefix);

// The links of each transport, behind the two functions above.
std::unique_ptr<ProducerLink> openLibraryProducer(const StreamParams& params,
                                                  const std::string& key,
                                                  std::string& error);
std::unique_ptr<ConsumerLink> openLibraryConsumer(const StreamParams& params,
                                                  const std::string& key,
                                                  std::string& error);
// What a reference producer says when its segment cannot be made.
constexpr const char kRingNotMade[] =
    "the reference ring's segment cannot be made";
std::unique_ptr<ProducerLink> openReferenceProducer(const StreamParams& params,
                                                    const std::string& key,
                                                    std::string& error);
std::unique_ptr<ConsumerLink> openReferenceConsumer(const std::string& key,
                                                    std::string& error);
std::unique_ptr<ProducerLink> openFdProducer(const std::string& fd,
                                             std::string& error);
std::unique_ptr<ConsumerLink> openFdConsumer(const std::string& fd,
                                             std::string& error);
}  // namespace bench

#endif  // TANDRY_BENCH_LINKS_H
