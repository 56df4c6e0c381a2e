/*
 * Runs one end of a measured transfer as a whole process: it parses its options, then either reads
 * a file and sends it through a link, or receives a known number of bytes and writes them to
 * /dev/null. An empty queue name selects the link over the descriptor, otherwise the queue is
 * opened by name. Exit status 2 means bad options, 1 a failed transfer and 0 a complete one.
 */
#include "file_sides.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "bench_common.h"
#include "links.h"
#include "options.h"

namespace bench {

int fileSideMain(const std::string& role,
                 const std::vector<std::string>& args) {
  std::string file, queue;
  int fd = -1;
  std::int64_t chunk = kMiB, size = 0;
  OptionParser parser;
  parser.count("--fd", fd);
  parser.text("--queue", queue);
  parser.number("--chunk", chunk);
  parser.text("--file", file);
  parser.number("--size", size);
  if (!parser.parse(args) || chunk <= 0) return 2;
  char* buffer = allocBuffer(static_cast<std::size_t>(chunk), false);
  std::string error;
  if (role == "file-send") {
    std::unique_ptr<ProducerLink> link =
        queue.empty() ? fdSender(fd) : openQueueSender(queue, error);
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (!link || in < 0 || buffer == nullptr) return 1;
    for (;;) {
      const ssize_t n = ::read(in, buffer, static_cast<std::size_t>(chunk));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return 1;
      if (n == 0) break;
      if (!link->send(buffer, n)) return 1;
    }
    ::close(in);
    return link->finish() ? 0 : 1;
  }
  StreamParams params;
  params.chunk = chunk;
  std::unique_ptr<ConsumerLink> link =
      queue.empty() ? openFdConsumer(params, std::to_string(fd), error)
                    : openQueueConsumer(params, queue, error);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (!link || out < 0 || buffer == nullptr) return 1;
  std::int64_t got = 0;
  while (got < size) {
    const std::int64_t n = link->receive(buffer, chunk);
    // A stream that ends early leaves got below size, so the exit status becomes 1.
    if (n <= 0) break;
    if (::write(out, buffer, static_cast<std::size_t>(n)) != n) return 1;
    got += n;
  }
  ::close(out);
  return got == size ? 0 : 1;
}

}  // namespace bench
