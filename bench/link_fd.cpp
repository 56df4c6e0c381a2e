// The stream through an anonymous pipe, with plain blocking reads and
// writes, as a program would use them. The benchmark makes the pipe (see
// stream.cpp) and each side inherits its end.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "links.h"

namespace bench {

namespace {

bool writeAll(int fd, const char* data, std::int64_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= n;
  }
  return true;
}

std::int64_t readFull(int fd, char* data, std::int64_t count) {
  std::int64_t got = 0;
  while (got < count) {
    const ssize_t n = ::read(fd, data + got, static_cast<size_t>(count - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// The inherited descriptor named by `address`, or -1.
int descriptorOf(const std::string& address, std::string& error) {
  char* end = nullptr;
  const long fd = std::strtol(address.c_str(), &end, 10);
  if (end == address.c_str() || *end != '\0' || fd < 0) {
    error = "no descriptor in '" + address + "'";
    return -1;
  }
  return static_cast<int>(fd);
}

// Either end of the stream, each on the pipe's end it inherited.
class FdLink : public ProducerLink, public ConsumerLink {
 public:
  explicit FdLink(int fd) : fd_(fd) {}
  ~FdLink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  bool send(const char* data, std::int64_t count) override {
    return writeAll(fd_, data, count);
  }
  // The consumer sees the end once the last writer is closed.
  bool finish() override {
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }
  std::int64_t receive(char* data, std::int64_t count) override {
    return readFull(fd_, data, count);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ProducerLink> openFdProducer(const std::string& address,
                                             std::string& error) {
  const int fd = descriptorOf(address, error);
  if (fd < 0) return nullptr;
  return std::make_unique<FdLink>(fd);
}

std::unique_ptr<ConsumerLink> openFdConsumer(const std::string& address,
                                             std::string& error) {
  const int fd = descriptorOf(address, error);
  if (fd < 0) return nullptr;
  return std::make_unique<FdLink>(fd);
}

}  // namespace bench
