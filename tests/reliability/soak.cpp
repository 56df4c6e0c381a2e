// A long soak, run by hand or by a nightly job, never by CTest:
//
//   tandry_soak SECONDS
//
// For the given time it makes a channel under one key again and again, each
// time with a random ring size, chunk size, stream length and wait modes,
// streams a pattern from this process to a consumer process, and now and
// then stops the stream from either side at a random byte. It prints one
// line per stream and a summary, and exits with 1 when any byte was lost,
// wrong or duplicated, or a stream hung.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "channel.h"
#include "testsupport.h"

namespace {

using tandry_test::Channel;

enum class StopBy { Nobody, Producer, Consumer };

struct Plan {
  long long total;
  int ring;
  int maxChunk;
  int producerWait;
  int consumerWait;
  StopBy stopBy;
  long long stopAt;
  std::uint32_t start;
};

Plan makePlan(QRandomGenerator& random) {
  Plan plan;
  plan.total = 1 + static_cast<long long>(random.bounded(64 << 20));
  plan.ring = 1024 + static_cast<int>(random.bounded(4 << 20));
  // Whole-or-nothing calls on both sides need room for one chunk of each:
  // with a writer's chunk and a reader's chunk larger than the ring together,
  // each would wait for the other for ever.
  plan.maxChunk = 1 + static_cast<int>(random.bounded(plan.ring / 2));
  plan.producerWait = static_cast<int>(random.bounded(2));
  plan.consumerWait = static_cast<int>(random.bounded(2));
  const int roll = static_cast<int>(random.bounded(10));
  plan.stopBy = roll < 6 ? StopBy::Nobody
                         : (roll < 8 ? StopBy::Producer : StopBy::Consumer);
  plan.stopAt = static_cast<long long>(random.bounded(
      static_cast<quint32>(plan.total > 0x7fffffff ? 0x7fffffff : plan.total)));
  plan.start = random.generate();
  return plan;
}

// Writes the plan's stream; returns the bytes that went in.
long long produce(ITandryFile* channel, const Plan& plan) {
  std::vector<char> buffer(static_cast<std::size_t>(plan.maxChunk));
  QRandomGenerator random(plan.start ^ 0x9e3779b9u);
  long long done = 0;
  while (done < plan.total) {
    if (plan.stopBy == StopBy::Producer && done >= plan.stopAt) {
      channel->Stop();
      return done;
    }
    int chunk = 1 + static_cast<int>(random.bounded(plan.maxChunk));
    if (chunk > plan.total - done) chunk = static_cast<int>(plan.total - done);
    tandry_test::fillPattern(buffer.data(), done, chunk, plan.start);
    int result;
    for (;;) {
      result = channel->WriteBuf(buffer.data(), chunk, plan.producerWait);
      if (result == chunk || plan.producerWait != 0 || channel->IsStoped() != 0)
        break;
      QThread::msleep(1);
    }
    if (result != chunk) return done + (result > 0 ? result : 0);
    done += chunk;
  }
  channel->Flush();
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: tandry_soak SECONDS\n");
    return 2;
  }
  const qint64 seconds = std::atoll(argv[1]);
  tandry_test::PrivateTempDir tmp;
  const std::string key = tandry_test::uniqueKey("soak");
  QRandomGenerator random(QRandomGenerator::global()->generate());
  QElapsedTimer clock;
  clock.start();

  int streams = 0, whole = 0, stopped = 0, failures = 0;
  long long delivered = 0;
  while (clock.elapsed() < seconds * 1000) {
    const Plan plan = makePlan(random);
    ++streams;
    Channel producer;
    if (producer->Create(key.c_str(), plan.ring) != 1) {
      std::printf("stream %d: Create failed under a key just released\n",
                  streams);
      ++failures;
      break;
    }
    const long long consumerStop =
        plan.stopBy == StopBy::Consumer ? plan.stopAt : -1;
    tandry_test::Process consumer(
        tandry_test::peerProgram(),
        {"open-wait", key, "10000", "read-random", std::to_string(plan.total),
         std::to_string(plan.maxChunk), std::to_string(plan.consumerWait),
         std::to_string(plan.start), std::to_string(consumerStop)});
    const long long written = produce(producer.get(), plan);
    const std::string line = consumer.waitForLine("read=", 120000);
    consumer.wait(10000);
    producer.release();  // released: the next stream makes the key anew

    long long read = -1, bad = -2;
    std::sscanf(line.c_str(), "read=%lld bad=%lld", &read, &bad);
    const bool stop = plan.stopBy != StopBy::Nobody;
    bool ok = bad == -1 && read >= 0 && read <= written;
    if (!stop) ok = ok && read == plan.total && written == plan.total;
    if (plan.stopBy == StopBy::Consumer) ok = ok && read >= plan.stopAt;
    delivered += read > 0 ? read : 0;
    if (stop)
      ++stopped;
    else if (ok)
      ++whole;
    if (!ok) ++failures;
    std::printf(
        "stream %d: %lld bytes, ring %d, chunks up to %d, wait %d/%d, %s: "
        "written %lld, received %lld%s\n",
        streams, plan.total, plan.ring, plan.maxChunk, plan.producerWait,
        plan.consumerWait,
        plan.stopBy == StopBy::Nobody
            ? "no stop"
            : (plan.stopBy == StopBy::Producer ? "producer stops"
                                               : "consumer stops"),
        written, read, ok ? "" : ("  FAILED: " + line).c_str());
    std::fflush(stdout);
  }
  const std::size_t reports = tandry_test::readLines(tmp.firstLog()).size() / 2;
  std::printf(
      "soak: %d streams in %lld s, %d whole, %d stopped on purpose, %lld "
      "bytes delivered, %d lost or damaged, %zu reports in the log\n",
      streams, static_cast<long long>(clock.elapsed() / 1000), whole, stopped,
      delivered, failures, reports);
  return failures == 0 && reports == 0 ? 0 : 1;
}
