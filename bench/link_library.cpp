// The stream through libtandry, with the library's own waiting on both
// sides, exactly as a host would use it.
#include <limits>

#include "links.h"

namespace bench {

namespace {

// The stream's sizes are 64-bit, but Create takes the ring as an int. A ring of 2 GiB, 2147483648
// bytes, is one above this limit and is refused.
constexpr std::int64_t kMaxCount = std::numeric_limits<int>::max();

// Either end of the stream: the producer creates the channel, the consumer
// opens it.
class LibraryLink : public ProducerLink, public ConsumerLink {
 public:
  // Sets up the channel in a fixed order: the ring by Create, then the stream's length by
  // SetISOSize. The length has to be there before the consumer's open() compares it with its own.
  bool create(const StreamParams& params, const std::string& key,
              std::string& error) {
    if (channel_.file == nullptr) {
      error = "CreateInstance gave no object";
      return false;
    }
    // The limit is tested first, so the cast to int never sees a value it would cut.
    if (params.ring > kMaxCount ||
        channel_.file->Create(key.c_str(), static_cast<int>(params.ring)) !=
            1) {
      error = "Create failed for a ring of " + std::to_string(params.ring);
      return false;
    }
    if (!channel_.file->SetISOSize(params.amount)) {
      error = "SetISOSize failed";
      return false;
    }
    return true;
  }
  bool open(const StreamParams& params, const std::string& key,
            std::string& error) {
    // The null test comes first, so Open is not called without an object; both cases give the same
    // error.
    if (channel_.file == nullptr || channel_.file->Open(key.c_str()) != 1) {
      error = "Open failed";
      return false;
    }
    // Both sides are started with the same amount, so a different one means the channel does not
    // belong to this run.
    if (channel_.file->GetISOSize() != params.amount) {
      error = "GetISOSize does not give the announced size";
      return false;
    }
    return true;
  }

  bool send(const char* data, std::int64_t count) override {
    // A write that takes fewer bytes than asked counts as a broken stream; the rest is not sent
    // again. `count` must fit an int.
    return channel_.file->WriteBuf(data, static_cast<int>(count), 1) == count;
  }
  bool finish() override { return channel_.file->Flush() == 1; }
  std::int64_t receive(char* data, std::int64_t count) override {
    return channel_.file->ReadBuf(data, static_cast<int>(count), 1);
  }

 private:
  ChannelObject channel_;
};

}  // namespace

std::unique_ptr<ProducerLink> openLibraryProducer(const StreamParams& params,
                                                  const std::string& key,
                                                  std::string& error) {
  auto link = std::make_unique<LibraryLink>();
  // On failure the link is destroyed here, and its ChannelObject releases the library's object.
  if (!link->create(params, key, error)) return nullptr;
  return link;
}

std::unique_ptr<ConsumerLink> openLibraryConsumer(const StreamParams& params,
                                                  const std::string& key,
                                                  std::string& error) {
  auto link = std::make_unique<LibraryLink>();
  if (!link->open(params, key, error)) return nullptr;
  return link;
}

}  // namespace bench
