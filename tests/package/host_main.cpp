// A host of the layer, built against the installed package alone: a stream
// confirmed between this process and a child, then a child receiver killed
// with SIGKILL mid-stream, seen through TandryPeerCount and by the sender's
// call within 2 s. Given the installed command as well
// (`layer_host KEY PREFIX/bin/tandry`), it streams with the command both
// ways and once short of its size, and each end's answer must match the
// other's: the host's status beside the command's exit status.
#include <signal.h>
#include <sys/wait.h>
#include <tandry_host.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRing = 65536;

struct Counted {
  long long left;
  static int read(void* self, char* buffer, int capacity) {
    auto* source = static_cast<Counted*>(self);
    const long long n = source->left < capacity ? source->left : capacity;
    for (long long i = 0; i < n; ++i) buffer[i] = char(i * 7);
    source->left -= n;
    return int(n);
  }
  static int write(void* self, const char*, int count) {
    auto* sink = static_cast<Counted*>(self);
    if (sink->left >= 0 && sink->left < count) pause();  // stalls for ever
    sink->left -= count;
    return count;
  }
};

// A child receiver; `stallAfter` >= 0 makes it stall after that many bytes.
pid_t receiver(const std::string& key, long long stallAfter) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  ITandryFile* file = ITandryFile::CreateInstance();
  Counted sink{stallAfter};
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.timeoutMs = 10000;
  const int status = TandryReceiveCallback(file, key.c_str(), Counted::write,
                                           &sink, &options, nullptr);
  file->Release();
  _exit(status);
}

// The bytes that the sender has put into the ring so far, for the thread
// that decides when to kill its receiver.
struct Sent {
  std::atomic<long long> bytes{0};
  static void note(void* self, long long done, long long) {
    static_cast<Sent*>(self)->bytes = done;
  }
};

int send(const std::string& key, long long bytes, pid_t killAfterStart,
         int* peersAfterKill) {
  ITandryFile* file = ITandryFile::CreateInstance();
  Counted source{bytes};
  Sent sent;
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.progress = Sent::note;
  options.context = &sent;
  if (killAfterStart <= 0) options.timeoutMs = 10000;
  int status = -1;
  std::thread call([&] {
    status = TandrySendCallback(file, key.c_str(), kRing, Counted::read,
                                &source, &options, nullptr);
  });
  if (killAfterStart > 0) {
    while (TandryPeerCount(file) != 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Mid-stream: a ring's worth went in, which the receiver, stalled in
    // its write, holds; 10 s at most.
    const auto start = std::chrono::steady_clock::now();
    while (sent.bytes < kRing &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(killAfterStart, SIGKILL);
    waitpid(killAfterStart, nullptr, 0);
    *peersAfterKill = TandryPeerCount(file);
    const auto killed = std::chrono::steady_clock::now();
    call.join();
    if (std::chrono::steady_clock::now() - killed > std::chrono::seconds(2))
      status = -2;
  } else {
    call.join();
  }
  file->Release();
  return status;
}

// Bytes whose value is their offset's, so that a file the command wrote
// can be checked whole, however the passes cut the stream.
char patternAt(long long offset) { return char(offset % 251); }

struct Pattern {
  long long offset;
  long long end;
  bool intact;
  static int read(void* self, char* buffer, int capacity) {
    auto* source = static_cast<Pattern*>(self);
    int n = 0;
    while (n < capacity && source->offset < source->end)
      buffer[n++] = patternAt(source->offset++);
    return n;
  }
  static int write(void* self, const char* bytes, int count) {
    auto* sink = static_cast<Pattern*>(self);
    for (int i = 0; i < count; ++i)
      sink->intact = sink->intact && bytes[i] == patternAt(sink->offset++);
    return count;
  }
};

bool holdsPattern(const std::string& path, long long bytes) {
  std::ifstream in(path.c_str(), std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  if (!in.eof() && !in.good()) return false;
  if (static_cast<long long>(got.size()) != bytes) return false;
  for (long long i = 0; i < bytes; ++i)
    if (got[std::size_t(i)] != patternAt(i)) return false;
  return true;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The installed command with `args` (its subcommand first), quiet, as a
// child process.
pid_t command(const std::string& tandry, std::vector<std::string> args) {
  args.insert(args.begin() + 1, "-q");  // after the subcommand
  const pid_t pid = fork();
  if (pid != 0) return pid;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tandry.c_str()));
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  execv(tandry.c_str(), argv.data());
  _exit(127);
}

int exitStatusOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The host sends `bytes` of the pattern and announces `announced`.
int sendPattern(const std::string& key, long long bytes, long long announced) {
  ITandryFile* file = ITandryFile::CreateInstance();
  Pattern source = {0, bytes, true};
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.timeoutMs = 10000;
  options.announcedSize = announced;
  const int status = TandrySendCallback(file, key.c_str(), 65536, Pattern::read,
                                        &source, &options, nullptr);
  file->Release();
  return status;
}

bool check(const char* what, bool ok) {
  std::printf("host layer and command: %s %s\n", what, ok ? "ok" : "FAILED");
  return ok;
}

// The host and the installed command on one channel. The command's exit
// statuses are those of its manual: 0 done, 4 a stream short of its size.
bool withCommand(const std::string& key, const std::string& tandry) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp != nullptr ? tmp : "/tmp";
  const long long bytes = 1000003;
  bool ok = true;

  // The command receives: both ends confirmed, the file whole.
  const std::string out = folder + "/" + key + ".out";
  pid_t pid = command(tandry, {"recv", key + "_to", out});
  int sent = sendPattern(key + "_to", bytes, bytes);
  int exited = exitStatusOf(pid);
  ok &= check("to the command", sent == TANDRY_STREAM_CONFIRMED &&
                                    exited == 0 && holdsPattern(out, bytes));
  std::remove(out.c_str());

  // The command sends a file: the host receives every byte, in order.
  const std::string in = folder + "/" + key + ".in";
  {
    std::ofstream file(in.c_str(), std::ios::binary);
    for (long long i = 0; i < bytes; ++i) file.put(patternAt(i));
  }
  pid = command(tandry, {"send", key + "_from", in});
  ITandryFile* file = ITandryFile::CreateInstance();
  Pattern sink = {0, 0, true};
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.timeoutMs = 10000;
  TandryStreamResult result;
  const int received = TandryReceiveCallback(
      file, (key + "_from").c_str(), Pattern::write, &sink, &options, &result);
  file->Release();
  exited = exitStatusOf(pid);
  ok &= check("from the command", received == TANDRY_STREAM_CONFIRMED &&
                                      exited == 0 && result.bytes == bytes &&
                                      sink.offset == bytes && sink.intact);
  std::remove(in.c_str());

  // A stream that ends short of its announced size is short to both, and
  // the command makes no file of it.
  pid = command(tandry, {"recv", key + "_short", out});
  sent = sendPattern(key + "_short", bytes, 2 * bytes);
  exited = exitStatusOf(pid);
  ok &= check("short of its size",
              sent == TANDRY_STREAM_SHORT && exited == 4 && !exists(out));
  std::remove((out + ".part").c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string key = argc > 1 ? argv[1] : "tandry_package_host";
  const pid_t good = receiver(key + "_ok", -1);
  const int sent = send(key + "_ok", 1000000, 0, nullptr);
  int childStatus = 0;
  waitpid(good, &childStatus, 0);
  const bool confirmed = sent == TANDRY_STREAM_CONFIRMED &&
                         WIFEXITED(childStatus) &&
                         WEXITSTATUS(childStatus) == TANDRY_STREAM_CONFIRMED;

  int peers = -1;
  const pid_t doomed = receiver(key + "_kill", 1000);
  const int gone = send(key + "_kill", 100000000, doomed, &peers);
  const bool seen = gone == TANDRY_STREAM_PEER_GONE && peers == 1;

  std::printf("host layer: confirmed %s, killed peer %s\n",
              confirmed ? "ok" : "FAILED", seen ? "seen" : "NOT SEEN");
  const bool matches = argc < 3 || withCommand(key, argv[2]);
  return confirmed && seen && matches ? 0 : 1;
}
