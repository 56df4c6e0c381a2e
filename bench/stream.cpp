#include "stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "harness.h"
#include "links.h"
#include "options.h"
#include "spawn.h"
#include "stamp.h"

namespace bench {

namespace {

// The largest pipe an unprivileged process may ask for by default.
constexpr int kPipeBytes = 1024 * 1024;

std::uint64_t randomTag() {
  // Seeded once per process; later calls take the next numbers of the same engine, so each stream
  // gets a new tag.
  static std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

std::vector<std::string> paramsToArgs(const StreamParams& p) {
  std::vector<std::string> args{"--transport", transportName(p.transport),
                                "--ring",      std::to_string(p.ring),
                                "--chunk",     std::to_string(p.chunk),
                                "--amount",    std::to_string(p.amount),
                                "--tag",       std::to_string(p.tag)};
  return args;
}

bool argsToParams(const std::vector<std::string>& args, StreamParams& p,
                  std::string& address, int& control) {
  OptionParser parser;
  parser.value("--transport", [&p](const std::string& v) {
    return parseTransport(v, p.transport);
  });
  parser.number("--ring", p.ring);
  parser.number("--chunk", p.chunk);
  parser.number("--amount", p.amount);
  parser.number("--tag", p.tag);
  parser.text("--address", address);
  parser.number("--control", control);
  return parser.parse(args) && p.chunk > 0 && p.amount > 0 && control >= 0;
}

// The descriptors of a pipe, [0] for the sender and [1] for the receiver;
// false with the reason in `error`.
bool makePipe(int fds[2], std::string& error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  fds[0] = ends[1];
  fds[1] = ends[0];
  if (::fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes) >= kPipeBytes) return true;
  error = "the pipe cannot be enlarged to 1 MiB";
  ::close(ends[0]);
  ::close(ends[1]);
  return false;
}

Side streamSide(const char* role, const StreamParams& params,
                const std::string& address) {
  Side side{selfPath(), {role}};
  const std::vector<std::string> args = paramsToArgs(params);
  side.args.insert(side.args.end(), args.begin(), args.end());
  side.args.insert(side.args.end(), {"--address", address});
  side.speaks = true;
  return side;
}

// A side's last line when its part of the stream went well.
std::string doneLine(std::int64_t firstNs, double cpuStart) {
  char line[160];
  std::snprintf(line, sizeof(line), "done %lld %lld %.6f",
                static_cast<long long>(firstNs),
                static_cast<long long>(nowNs()), cpuSeconds() - cpuStart);
  return line;
}

// The stamped blocks of the stream into `link`, after the benchmark's go.
std::string sendStream(const StreamParams& p, ProducerLink& link, char* buffer,
                       int control) {
  if (receiveControlLine(control) != "go") return "error no go";
  const double cpuStart = cpuSeconds();
  const std::int64_t first = nowNs();
  bool sent = true;
  for (std::int64_t at = 0; sent && at < p.amount; at += p.chunk) {
    const std::int64_t count = std::min(p.chunk, p.amount - at);
    stampBlocks(buffer, at, count, p.tag);
    sent = link.send(buffer, count);
  }
  sent = link.finish() && sent;
  return sent ? doneLine(first, cpuStart) : "error the producer's stream broke";
}

// The blocks of the stream from `link`, each checked as it arrives.
std::string receiveStream(const StreamParams& p, ConsumerLink& link,
                          char* buffer, int control) {
  const double cpuStart = cpuSeconds();
  const std::int64_t first = nowNs();
  sendControlLine(control, "ready");
  bool ok = true;
  std::int64_t got = 0;
  // A block that fails its check does not stop the reading: the sender
  // then ends as it would otherwise, and the run fails on this report.
  while (got < p.amount) {
    const std::int64_t n =
        link.receive(buffer, std::min(p.chunk, p.amount - got));
    if (n <= 0) break;
    ok = checkBlocks(buffer, got, n, p.tag) && ok;
    got += n;
  }
  if (ok && got == p.amount) return doneLine(first, cpuStart);
  return "error content check failed after " + std::to_string(got) + " bytes";
}

}  // namespace

RunSample runStream(StreamParams params) {
  params.tag = randomTag();
  if (params.transport != Transport::Pipe) {
    // A reference ring whose segment cannot be made under the key.
    constexpr int kFreshKeys = 5;
    return onFreshKeys(
        "tandry-bench", kFreshKeys,
        [&params](const std::string& key) {
          return runSides(streamSide("stream-send", params, key),
                          streamSide("stream-recv", params, key));
        },
        [](const RunSample& run) {
          return run.error.find(kRingNotMade) != std::string::npos;
        },
        "the bench's set-up");
  }
  int fds[2];
  RunSample failed;
  if (!makePipe(fds, failed.error)) return failed;
  Side sender = streamSide("stream-send", params, std::to_string(fds[0]));
  Side receiver = streamSide("stream-recv", params, std::to_string(fds[1]));
  sender.keepFds = {fds[0]};
  receiver.keepFds = {fds[1]};
  return runSides(sender, receiver, {fds[0], fds[1]});
}

int streamSideMain(const std::string& role,
                   const std::vector<std::string>& args) {
  StreamParams params;
  std::string address, error;
  int control = -1;
  if (!argsToParams(args, params, address, control)) {
    std::fprintf(stderr, "%s: bad arguments\n", role.c_str());
    return 2;
  }
  char* buffer = allocBuffer(static_cast<std::size_t>(params.chunk));
  if (buffer == nullptr) {
    sendControlLine(control, "error no memory for the chunk");
    return 1;
  }
  std::string result;
  if (role == "stream-send") {
    std::unique_ptr<ProducerLink> link =
        openProducerLink(params, address, error);
    if (!link) {
      sendControlLine(control, "error " + error);
      return 1;
    }
    sendControlLine(control, "ready");
    result = sendStream(params, *link, buffer, control);
    sendControlLine(control, result);
    // A stream sent is kept until its receiver has all of it: "end", or
    // the benchmark has gone.
    if (result.rfind("done ", 0) == 0) receiveControlLine(control);
  } else {
    std::unique_ptr<ConsumerLink> link =
        openConsumerLink(params, address, error);
    if (!link) {
      sendControlLine(control, "error " + error);
      return 1;
    }
    result = receiveStream(params, *link, buffer, control);
    sendControlLine(control, result);
  }
  freeBuffer(buffer);
  return result.rfind("done ", 0) == 0 ? 0 : 1;
}

}  // namespace bench
