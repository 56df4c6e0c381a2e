// The stream through a Boost.Interprocess message queue holding 8 messages
// of one chunk each: a bounded queue in shared memory whose sender and
// receiver block on a shared condition instead of polling.
#include <boost/interprocess/ipc/message_queue.hpp>

#include "links.h"

namespace bench {

namespace {

namespace bip = boost::interprocess;
constexpr std::size_t kQueueMessages = 8;

// The queue of `name`, made or joined; null with the reason in `error`.
template <typename Mode, typename... Size>
std::unique_ptr<bip::message_queue> queueOf(Mode mode, const std::string& name,
                                            std::string& error, Size... size) {
  try {
    return std::make_unique<bip::message_queue>(mode, name.c_str(), size...);
  } catch (const bip::interprocess_exception& e) {
    error = std::string("message_queue: ") + e.what();
    return nullptr;
  }
}

class QueueProducer : public ProducerLink {
 public:
  QueueProducer(std::string name, std::unique_ptr<bip::message_queue> queue)
      : name_(std::move(name)), queue_(std::move(queue)) {}
  ~QueueProducer() override {
    queue_.reset();
    bip::message_queue::remove(name_.c_str());
  }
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
  std::unique_ptr<bip::message_queue> queue_;
};

class QueueConsumer : public ConsumerLink {
 public:
  explicit QueueConsumer(std::unique_ptr<bip::message_queue> queue)
      : queue_(std::move(queue)) {}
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

std::unique_ptr<ProducerLink> openQueueProducer(const StreamParams& params,
                                                const std::string& name,
                                                std::string& error) {
  auto queue = queueOf(bip::create_only, name, error, kQueueMessages,
                       static_cast<std::size_t>(params.chunk));
  if (!queue) return nullptr;
  return std::make_unique<QueueProducer>(name, std::move(queue));
}

std::unique_ptr<ConsumerLink> openQueueConsumer(const std::string& name,
                                                std::string& error) {
  auto queue = queueOf(bip::open_only, name, error);
  if (!queue) return nullptr;
  return std::make_unique<QueueConsumer>(std::move(queue));
}

}  // namespace bench
