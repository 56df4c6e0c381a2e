// The reference ring: the least a ring in shared memory can do under the
// waiting rule that the library follows. It copies under a QSharedMemory
// lock, as the library does, and pauses 20 ms wherever the library's waiting
// calls pause: a writer after every pass that left bytes unwritten, a reader
// after every pass that found too few bytes. Like the library's calls it
// first asks for the free room or the bytes held under the lock and pauses
// when there are none, then takes the lock again for the pass, and checks
// nothing else, so it shows what the waiting rule itself allows on this
// machine.
#include <QSharedMemory>
#include <QThread>
#include <algorithm>
#include <cstring>

#include "links.h"

namespace bench {

namespace {

constexpr unsigned long kPauseMs = 20;

// The ring's state at the start of the segment; the bytes follow one page
// later so that the ring starts page-aligned, as the library's does.
struct RingState {
  std::int64_t size;
  std::int64_t readPos;
  std::int64_t writePos;
  std::int64_t held;
  std::int32_t ended;
};
constexpr std::int64_t kRingOffset = 4096;

void setKey(QSharedMemory& memory, const std::string& key) {
  const QString text = QString::fromLatin1(key.c_str());
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
  memory.setNativeKey(QSharedMemory::legacyNativeKey(text));
#else
  memory.setKey(text);
#endif
}

// Either end of the stream: made by the producer, attached by the consumer.
class ReferenceRing : public ProducerLink, public ConsumerLink {
 public:
  bool create(const std::string& key, std::int64_t size) {
    setKey(memory_, key);
    if (!memory_.create(static_cast<qsizetype>(kRingOffset + size))) {
      return false;
    }
    RingState initial{size, 0, 0, 0, 0};
    std::memcpy(memory_.data(), &initial, sizeof(initial));
    return true;
  }
  bool attach(const std::string& key) {
    setKey(memory_, key);
    return memory_.attach();
  }

  bool send(const char* data, std::int64_t count) override {
    for (;;) {
      if (query(false) < 1) {
        QThread::msleep(kPauseMs);
        continue;
      }
      memory_.lock();
      RingState* s = state();
      const std::int64_t piece = std::min(count, s->size - s->held);
      copyIn(s, data, piece);
      memory_.unlock();
      data += piece;
      count -= piece;
      if (count == 0) return true;
      QThread::msleep(kPauseMs);
    }
  }

  std::int64_t receive(char* data, std::int64_t count) override {
    for (;;) {
      if (query(true) < 1) {
        QThread::msleep(kPauseMs);
        continue;
      }
      memory_.lock();
      RingState* s = state();
      if (s->held >= count || (s->ended != 0 && s->held > 0)) {
        const std::int64_t piece = std::min(count, s->held);
        copyOut(s, data, piece);
        memory_.unlock();
        return piece;
      }
      memory_.unlock();
      QThread::msleep(kPauseMs);
    }
  }

  bool finish() override {
    memory_.lock();
    state()->ended = 1;
    memory_.unlock();
    return true;
  }

 private:
  // The bytes held, or the free room, read under the lock.
  std::int64_t query(bool held) {
    memory_.lock();
    const RingState* s = state();
    const std::int64_t value = held ? s->held : s->size - s->held;
    memory_.unlock();
    return value;
  }
  RingState* state() { return static_cast<RingState*>(memory_.data()); }
  char* ring() { return static_cast<char*>(memory_.data()) + kRingOffset; }

  void copyIn(RingState* s, const char* data, std::int64_t count) {
    const std::int64_t first = std::min(count, s->size - s->writePos);
    std::memcpy(ring() + s->writePos, data, static_cast<size_t>(first));
    std::memcpy(ring(), data + first, static_cast<size_t>(count - first));
    s->writePos = (s->writePos + count) % s->size;
    s->held += count;
  }
  void copyOut(RingState* s, char* data, std::int64_t count) {
    const std::int64_t first = std::min(count, s->size - s->readPos);
    std::memcpy(data, ring() + s->readPos, static_cast<size_t>(first));
    std::memcpy(data + first, ring(), static_cast<size_t>(count - first));
    s->readPos = (s->readPos + count) % s->size;
    s->held -= count;
  }

  QSharedMemory memory_;
};

}  // namespace

std::unique_ptr<ProducerLink> openReferenceProducer(const StreamParams& params,
                                                    const std::string& key,
                                                    std::string& error) {
  auto ring = std::make_unique<ReferenceRing>();
  if (ring->create(key, params.ring)) return ring;
  error = kRingNotMade;
  return nullptr;
}

std::unique_ptr<ConsumerLink> openReferenceConsumer(const std::string& key,
                                                    std::string& error) {
  auto ring = std::make_unique<ReferenceRing>();
  if (ring->attach(key)) return ring;
  error = "the reference ring's segment cannot be attached";
  return nullptr;
}

}  // namespace bench
