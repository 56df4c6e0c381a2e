// The stream through a Boost.Interprocess message queue holding 8 messages
// of one chunk each: a bounded queue in shared memory whose sender and
// receiver block on a shared condition instead of polling.
#include <boost/interprocess/ipc/message_queue.hpp>

#include "links.h"

namespace bench {

namespace {

namespace bip = boost::interprocess;
constexpr std::size_t kQueueMessages = 8;

class QueueProducer : public ProducerLink {
 public:
  explicit QueueProducer(std::string name, bool owner = true)
      : name_(std::move(name)), owner_(owner) {}
  ~QueueProducer() override {
    queue_.reset();
    if (owner_) bip::message_queue::remove(name_.c_str());
  }
  bool join(std::string& error) {
    try {
      queue_ =
          std::make_unique<bip::message_queue>(bip::open_only, name_.c_str());
    } catch (const bip::interprocess_exception& e) {
      error = std::string("message_queue: ") + e.what();
      return false;
    }
    return true;
  }
  bool open(const StreamParams& params, std::string& error) {
    try {
      queue_ = std::make_unique<bip::message_queue>(
          bip::create_only, name_.c_str(), kQueueMessages,
          static_cast<std::size_t>(params.chunk));
    } catch (const bip::interprocess_exception& e) {
      error = std::string("message_queue: ") + e.what();
      return false;
    }
    return true;
  }
  std::string address() const override { return name_; }
  bool send(const char* data, std::int64_t count) override {
    try {
      queue_->send(data, static_cast<std::size_t>(count), 0);
    } catch (const bip::interprocess_exception&) {
      return false;
    }
    return true;
  }
  // The consumer knows the stream's length and stops by itself.
  bool finish() override { return true; }

 private:
  std::string name_;
  bool owner_;
  std::unique_ptr<bip::message_queue> queue_;
};

class QueueConsumer : public ConsumerLink {
 public:
  bool open(const std::string& name, std::string& error) {
    try {
      queue_ =
          std::make_unique<bip::message_queue>(bip::open_only, name.c_str());
    } catch (const bip::interprocess_exception& e) {
      error = std::string("message_queue: ") + e.what();
      return false;
    }
    return true;
  }
  // One message per call: the producer sends whole chunks.
  std::int64_t receive(char* data, std::int64_t count) override {
    std::size_t got = 0;
    unsigned int priority = 0;
    try {
      queue_->receive(data, static_cast<std::size_t>(count), got, priority);
    } catch (const bip::interprocess_exception&) {
      return -1;
    }
    return static_cast<std::int64_t>(got);
  }

 private:
  std::unique_ptr<bip::message_queue> queue_;
};

}  // namespace

std::unique_ptr<ProducerLink> openQueueSender(const std::string& name,
                                              std::string& error) {
  auto link = std::make_unique<QueueProducer>(name, false);
  if (!link->join(error)) return nullptr;
  return link;
}

std::unique_ptr<ProducerLink> openQueueProducer(const StreamParams& params,
                                                std::string& error) {
  auto link = std::make_unique<QueueProducer>(uniqueName("tandry-bench-mq"));
  if (!link->open(params, error)) return nullptr;
  return link;
}

std::unique_ptr<ConsumerLink> openQueueConsumer(const StreamParams&,
                                                const std::string& address,
                                                std::string& error) {
  auto link = std::make_unique<QueueConsumer>();
  if (!link->open(address, error)) return nullptr;
  return link;
}

}  // namespace bench
