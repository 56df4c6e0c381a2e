/*
 * Measures the CPU that two blocked processes use, with this program playing both parts.
 * measureIdle creates one channel per side, starts the program again as a reader and a writer, and
 * waits until both say "ready". It then sleeps, stops the channels and turns each child's report
 * into a percentage of a core. idleMain is the child: it opens its channel, makes sure that its
 * next call has to wait, and times that single call. Parent and child talk in lines, "ready" first
 * and then "done CPU WAITED", or "error WHY".
 */
#include "idle.h"

#include <sstream>
#include <thread>

#include "bench_common.h"
#include "links.h"
#include "options.h"
#include "spawn.h"

namespace bench {

namespace {

constexpr int kRing = 1024 * 1024;
constexpr int kTimeoutMs = 30000;

}  // namespace

IdleResult measureIdle(double seconds) {
  IdleResult result;
  ChannelObject reading;
  ChannelObject writing;
  const std::string readKey = uniqueName("tandry-idle-r");
  const std::string writeKey = uniqueName("tandry-idle-w");
  if (reading.file == nullptr || writing.file == nullptr ||
      reading.file->Create(readKey.c_str(), kRing) != 1 ||
      writing.file->Create(writeKey.c_str(), kRing) != 1) {
    result.error = "the idle channels cannot be made";
    return result;
  }
  ControlledProcess reader;
  ControlledProcess writer;
  if (!reader.start(selfPath(), {"idle-read", "--address", readKey}, {},
                    true) ||
      !writer.start(selfPath(), {"idle-write", "--address", writeKey}, {},
                    true)) {
    result.error = "the idle processes cannot be started";
    return result;
  }
  if (reader.readLine(kTimeoutMs) != "ready" ||
      writer.readLine(kTimeoutMs) != "ready") {
    result.error = "an idle process did not get ready";
    return result;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  reading.file->Stop();
  writing.file->Stop();

  auto parse = [&](ControlledProcess& child, double& percent) {
    std::istringstream in(child.readLine(kTimeoutMs));
    std::string word;
    double cpu = 0;
    double waited = 0;
    in >> word >> cpu >> waited;
    child.wait(kTimeoutMs);
    // Meeting the end of the line after the last number does not fail the stream, so `!in` means a
    // missing or malformed figure. With 0.003 CPU seconds over 10 waited, the next line gives 100
    // * 0.003 / 10 = 0.03 %.
    if (word != "done" || !in || waited <= 0) return false;
    percent = 100.0 * cpu / waited;
    result.seconds = waited;
    return true;
  };
  // Both are parsed before the results are combined: a short-circuit would leave the writer's
  // report unread and its process not waited for when the reader fails.
  const bool readerOk = parse(reader, result.readerCorePercent);
  const bool writerOk = parse(writer, result.writerCorePercent);
  result.ok = readerOk && writerOk;
  if (!result.ok) result.error = "an idle wait did not end with the stop";
  return result;
}

int idleMain(const std::string& role, const std::vector<std::string>& args) {
  std::string key;
  int control = -1;
  OptionParser parser;
  parser.text("--address", key);
  parser.number("--control", control);
  if (!parser.parse(args) || control < 0) return 2;
  ChannelObject channel;
  if (channel.file == nullptr || channel.file->Open(key.c_str()) != 1) {
    sendControlLine(control, "error Open failed");
    return 1;
  }
  std::vector<char> buffer(kRing);
  const bool writes = role == "idle-write";
  // A writer waits on a full ring: fill it first, without waiting.
  if (writes && channel.file->WriteBuf(buffer.data(), kRing, 0) != kRing) {
    sendControlLine(control, "error the ring cannot be filled");
    return 1;
  }
  // Both clocks are read before "ready" goes out, so the parent's whole sleep falls inside the
  // measured span.
  const double cpuStart = cpuSeconds();
  const std::int64_t start = nowNs();
  sendControlLine(control, "ready");
  const int result = writes ? channel.file->WriteBuf(buffer.data(), 4096, 1)
                            : channel.file->ReadBuf(buffer.data(), 4096, 1);
  const double waited = static_cast<double>(nowNs() - start) / 1e9;
  const double cpu = cpuSeconds() - cpuStart;
  if (result != -1) {
    sendControlLine(control, "error the wait ended without the stop");
    return 1;
  }
  sendControlLine(control,
                  "done " + std::to_string(cpu) + " " + std::to_string(waited));
  return 0;
}

}  // namespace bench
