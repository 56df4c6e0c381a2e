// A host of the layer, built against the installed package alone: a stream
// confirmed between this process and a child, then a child receiver killed
// with SIGKILL mid-stream, seen through TandryPeerCount and by the sender's
// call within 2 s.
#include <signal.h>
#include <sys/wait.h>
#include <tandry_host.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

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

int send(const std::string& key, long long bytes, pid_t killAfterStart,
         int* peersAfterKill) {
  ITandryFile* file = ITandryFile::CreateInstance();
  Counted source{bytes};
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  if (killAfterStart <= 0) options.timeoutMs = 10000;
  int status = -1;
  std::thread call([&] {
    status = TandrySendCallback(file, key.c_str(), 65536, Counted::read,
                                &source, &options, nullptr);
  });
  if (killAfterStart > 0) {
    while (TandryPeerCount(file) != 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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
  return confirmed && seen ? 0 : 1;
}
