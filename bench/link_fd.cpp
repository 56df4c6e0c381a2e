// The stream through an anonymous pipe or a Unix socket pair, with plain
// blocking reads and writes, as a program would use them.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "links.h"

namespace bench {

namespace {

// The largest pipe an unprivileged process may ask for by default.
constexpr int kPipeBytes = 1024 * 1024;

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

class FdProducer : public ProducerLink {
 public:
  ~FdProducer() override {
    if (mine_ >= 0) ::close(mine_);
    if (theirs_ >= 0) ::close(theirs_);
  }
  bool open(Transport transport, std::string& error) {
    int fds[2] = {-1, -1};
    if (transport == Transport::Pipe) {
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
      }
      theirs_ = fds[0];
      mine_ = fds[1];
      if (::fcntl(mine_, F_SETPIPE_SZ, kPipeBytes) < kPipeBytes) {
        error = "the pipe cannot be enlarged to 1 MiB";
        return false;
      }
    } else {
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        error = std::string("socketpair: ") + std::strerror(errno);
        return false;
      }
      mine_ = fds[0];
      theirs_ = fds[1];
    }
    return true;
  }
  void adopt(int fd) { mine_ = fd; }
  std::string address() const override { return std::to_string(theirs_); }
  std::vector<int> inheritedFds() const override { return {theirs_}; }
  void consumerStarted() override {
    ::close(theirs_);
    theirs_ = -1;
  }
  bool send(const char* data, std::int64_t count) override {
    return writeAll(mine_, data, count);
  }
  bool finish() override {
    const bool ok = ::close(mine_) == 0;
    mine_ = -1;
    return ok;
  }

 private:
  int mine_ = -1;
  int theirs_ = -1;
};

class FdConsumer : public ConsumerLink {
 public:
  explicit FdConsumer(int fd) : fd_(fd) {}
  ~FdConsumer() override { ::close(fd_); }
  std::int64_t receive(char* data, std::int64_t count) override {
    return readFull(fd_, data, count);
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ProducerLink> fdSender(int fd) {
  auto link = std::make_unique<FdProducer>();
  link->adopt(fd);
  return link;
}

std::unique_ptr<ProducerLink> openFdProducer(const StreamParams& params,
                                             std::string& error) {
  auto link = std::make_unique<FdProducer>();
  if (!link->open(params.transport, error)) return nullptr;
  return link;
}

std::unique_ptr<ConsumerLink> openFdConsumer(const StreamParams&,
                                             const std::string& address,
                                             std::string& error) {
  char* end = nullptr;
  const long fd = std::strtol(address.c_str(), &end, 10);
  if (end == address.c_str() || *end != '\0' || fd < 0) {
    error = "no descriptor in " + address;
    return nullptr;
  }
  return std::make_unique<FdConsumer>(static_cast<int>(fd));
}

}  // namespace bench
