/*
 * Measures one stream with the calling process as producer and a child, started for this run, as
 * consumer. The producer opens its link first, because the child's options carry that link's
 * address, and sends nothing until the child says "ready". The consumer checks the blocks and
 * answers with one line holding its verdict, byte count, end time and CPU seconds. The duration is
 * the consumer's end minus the producer's start, so nowNs has to read the same clock in both
 * processes.
 */
#include "transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "links.h"
#include "options.h"
#include "spawn.h"
#include "stamp.h"

namespace bench {

namespace {

// Generous bounds on the waits for the other process: a run that hangs
// fails instead of holding up the rest of the benchmark.
constexpr int kStartTimeoutMs = 30000;
constexpr int kRunTimeoutMs = 600000;

RunResult failed(const std::string& why) {
  RunResult r;
  r.error = why;
  return r;
}

}  // namespace

// Whatever is written here must be understood by argsToParams in the child; the tag above all, or
// every stamp check would fail.
std::vector<std::string> paramsToArgs(const StreamParams& p) {
  std::vector<std::string> args{"--transport", transportName(p.transport),
                                "--ring",      std::to_string(p.ring),
                                "--chunk",     std::to_string(p.chunk),
                                "--amount",    std::to_string(p.amount),
                                "--tag",       std::to_string(p.tag)};
  if (p.misaligned) args.push_back("--misaligned");
  if (!p.check) args.push_back("--no-check");
  return args;
}

bool argsToParams(const std::vector<std::string>& args, StreamParams& p,
                  std::string& address, int& control) {
  OptionParser parser;
  parser.flag("--misaligned", [&p] { p.misaligned = true; });
  parser.flag("--no-check", [&p] { p.check = false; });
  parser.value("--transport", [&p](const std::string& v) {
    return parseTransport(v, p.transport);
  });
  parser.number("--ring", p.ring);
  parser.number("--chunk", p.chunk);
  parser.number("--amount", p.amount);
  parser.number("--tag", p.tag);
  parser.text("--address", address);
  parser.count("--control", control);
  // The limits are tested only after a successful parse. Positive sizes let both stream loops
  // advance, and `control` keeps the caller's -1 when the option is absent.
  if (!parser.parse(args)) return false;
  return p.chunk > 0 && p.amount > 0 && control >= 0;
}

RunResult runStream(const StreamParams& params) {
  std::string error;
  std::unique_ptr<ProducerLink> link = openProducerLink(params, error);
  if (!link) return failed(error);
  char* buffer =
      allocBuffer(static_cast<std::size_t>(params.chunk), params.misaligned);
  if (buffer == nullptr) return failed("no memory for the chunk");

  std::vector<std::string> args{"consume"};
  const std::vector<std::string> streamArgs = paramsToArgs(params);
  args.insert(args.end(), streamArgs.begin(), streamArgs.end());
  args.push_back("--address");
  args.push_back(link->address());
  ControlledProcess consumer;
  if (!consumer.start(selfPath(), args, link->inheritedFds())) {
    freeBuffer(buffer);
    return failed("the consumer process cannot be started");
  }
  link->consumerStarted();
  const std::string ready = consumer.readLine(kStartTimeoutMs);
  // An empty line means a timeout or a closed socket; other text is the consumer's own error and
  // is passed on. Returning destroys `consumer` before `link`, which kills and reaps the child.
  if (ready != "ready") {
    freeBuffer(buffer);
    return failed("consumer: " + (ready.empty() ? "no answer" : ready));
  }

  RunResult result;
  // Started after "ready", so launching the child and opening its link do not count.
  const double cpuStart = cpuSeconds();
  const std::int64_t start = nowNs();
  bool sent = true;
  // With 10000 bytes and a chunk of 4096 the counts are 4096, 4096 and 1808; a failed send ends
  // the loop early.
  for (std::int64_t at = 0; sent && at < params.amount; at += params.chunk) {
    const std::int64_t count = std::min(params.chunk, params.amount - at);
    if (params.check) stampBlocks(buffer, at, count, params.tag);
    sent = link->send(buffer, count);
  }
  // Called even after a failed send, hence its place before `&& sent`.
  sent = link->finish() && sent;
  // Taken before the wait for the consumer's answer, so it covers sending and finishing only.
  result.producerCpu = cpuSeconds() - cpuStart;
  freeBuffer(buffer);

  const std::string done = consumer.readLine(kRunTimeoutMs);
  consumer.wait(kStartTimeoutMs);
  // "done 1 8192 5000000000 0.001200" means checked well, 8192 bytes, the end time in nanoseconds
  // and the CPU seconds. An "error ..." line fails the test of the first word and is returned as
  // the reason.
  std::istringstream in(done);
  std::string word;
  int ok = 0;
  std::int64_t end = 0;
  in >> word >> ok >> result.bytes >> end >> result.consumerCpu;
  if (word != "done" || !in) {
    return failed("consumer: " + (done.empty() ? "no answer" : done));
  }
  if (!sent) return failed("the producer's stream broke");
  // The byte count is compared as well, since a short stream may hold nothing but good blocks.
  if (ok == 0 || result.bytes != params.amount) {
    return failed("content check failed after " + std::to_string(result.bytes) +
                  " bytes");
  }
  // A start at 3000000000 and an end at 5000000000 give 2.0 seconds.
  result.seconds = static_cast<double>(end - start) / 1e9;
  result.ok = true;
  return result;
}

int consumerMain(const std::vector<std::string>& args) {
  StreamParams params;
  std::string address;
  int control = -1;
  if (!argsToParams(args, params, address, control)) {
    std::fprintf(stderr, "consume: bad arguments\n");
    return 2;
  }
  std::string error;
  std::unique_ptr<ConsumerLink> link = openConsumerLink(params, address, error);
  char* buffer =
      allocBuffer(static_cast<std::size_t>(params.chunk), params.misaligned);
  if (!link || buffer == nullptr) {
    // An empty `error` means that the link opened and the buffer is what failed.
    sendControlLine(control, "error " + (error.empty() ? "no memory" : error));
    return 1;
  }
  // Read before "ready", since the producer may start sending as soon as it sees that line.
  const double cpuStart = cpuSeconds();
  sendControlLine(control, "ready");
  bool ok = true;
  std::int64_t got = 0;
  while (got < params.amount) {
    const std::int64_t want = std::min(params.chunk, params.amount - got);
    const std::int64_t n = link->receive(buffer, want);
    // Zero or less before the full amount means the stream ended short: the run fails, but the
    // count so far is still reported.
    if (n <= 0) {
      ok = false;
      break;
    }
    // `&=` evaluates its right side each time, so checking goes on at the same cost after a bad
    // block.
    if (params.check) ok &= checkBlocks(buffer, got, n, params.tag);
    got += n;
  }
  // Read before the buffer is freed and the line is formatted, so neither adds to the measured
  // time.
  const std::int64_t end = nowNs();
  const double cpu = cpuSeconds() - cpuStart;
  freeBuffer(buffer);
  char line[160];
  std::snprintf(line, sizeof(line), "done %d %lld %lld %.6f", ok ? 1 : 0,
                static_cast<long long>(got), static_cast<long long>(end), cpu);
  sendControlLine(control, line);
  // A failed check also exits with 0: the verdict travels in the line, and the producer judges the
  // run by that.
  return 0;
}

}  // namespace bench
