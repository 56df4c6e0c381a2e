// The peer as a host of the layer (tandry_host.h): whole-stream calls of the
// test pattern, from and into files, stalled, looped and polled (see
// peeroperations.h).
#include <tandry_host.h>

#include <csignal>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "patterncallbacks.h"
#include "peercountpollers.h"
#include "peeroperations.h"
#include "peerscript.h"

namespace tandry_test {

namespace {

using Args = PeerScript::Args;

long long number(const std::string& text) { return PeerScript::number(text); }

// What one call shares with its callbacks: "started" is said once, at the
// first wait that the call tells, when it is under way.
struct CallState {
  bool told = false;
  static void waiting(void* self, int) {
    auto* state = static_cast<CallState*>(self);
    if (!state->told) PeerScript::say("started");
    state->told = true;
  }
};

TandryStreamOptions optionsFor(CallState* state) {
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.waiting = CallState::waiting;
  options.context = state;
  options.timeoutMs = 20000;  // nothing in the suites waits longer
  return options;
}

std::string statusLine(int status, const TandryStreamResult& result) {
  return "status=" + std::to_string(status) +
         " bytes=" + std::to_string(result.bytes);
}

int confirmNever(void*) {
  PeerScript::say("confirming");
  blockForEver();
}

// The host calls of a script: each takes the script's current object and
// gives it back before it says how it ended, unless `keep` came first.
class HostCalls {
 public:
  explicit HostCalls(PeerScript& script) : script_(script) {}

  void keepNext() { keep_ = true; }

  // Runs `call` on the script's object and says its end; `call` may add to
  // the line.
  template <typename Call>
  void run(Call call) {
    CallState state;
    TandryStreamOptions options = optionsFor(&state);
    TandryStreamResult result;
    std::string more;
    const int status = call(script_.object(), options, result, more);
    if (!keep_) script_.releaseObject();
    keep_ = false;
    PeerScript::say(statusLine(status, result) + more);
  }

  // COUNT streams back to back on KEY, each with a fresh object: stream i
  // holds TOTAL + i bytes of pattern i + 1.
  void loop(bool sending, const std::string& key, int ring, long long total,
            int count) {
    for (int i = 0; i < count; ++i) {
      CallState state;
      const TandryStreamOptions options = optionsFor(&state);
      TandryStreamResult result;
      int status;
      std::string extra;
      ITandryFile* file = script_.object();
      if (sending) {
        PatternSource source;
        source.id = unsigned(i + 1);
        source.total = total + i;
        status =
            TandrySendCallback(file, key.c_str(), ring, PatternSource::read,
                               &source, &options, &result);
      } else {
        PatternSink sink;
        sink.id = unsigned(i + 1);
        status = TandryReceiveCallback(file, key.c_str(), PatternSink::write,
                                       &sink, &options, &result);
        extra = " bad=" + std::to_string(sink.bad);
      }
      script_.releaseObject();
      PeerScript::say("stream=" + std::to_string(i) + " " +
                      statusLine(status, result) + extra);
    }
  }

 private:
  PeerScript& script_;
  bool keep_ = false;
};

// A receive of the pattern into a sink that stalls at `stallAt` (-1: never)
// and, with `polls`, a thread that calls TandryPeerCount all along.
void receivePattern(HostCalls& calls, const std::string& key, long long stallAt,
                    bool confirmsNever, bool polls) {
  calls.run([&](ITandryFile* file, TandryStreamOptions& options,
                TandryStreamResult& result, std::string& more) {
    PatternSink sink;
    sink.stallAt = stallAt;
    if (confirmsNever) options.confirm = confirmNever;
    PeerCountPollers pollers(file, polls ? 1 : 0);
    const int status = TandryReceiveCallback(
        file, key.c_str(), PatternSink::write, &sink, &options, &result);
    pollers.stop();
    more = " bad=" + std::to_string(sink.bad);
    if (polls) more += " most=" + std::to_string(pollers.mostBeforeMark);
    return status;
  });
}

void sendPattern(HostCalls& calls, const std::string& key, int ring,
                 long long total, bool stalls) {
  calls.run([&](ITandryFile* file, TandryStreamOptions& options,
                TandryStreamResult& result, std::string&) {
    PatternSource source;
    source.total = stalls ? 4 * total : total;
    if (stalls) source.stallAt = total;
    return TandrySendCallback(file, key.c_str(), ring, PatternSource::read,
                              &source, &options, &result);
  });
}

#if !defined(_WIN32)
void addDescriptorOperations(PeerScript& script,
                             const std::shared_ptr<HostCalls>& calls) {
  script.add("send-file", 3, [calls](const Args& a) {
    calls->run([&](ITandryFile* file, TandryStreamOptions& options,
                   TandryStreamResult& result, std::string&) {
      const int fd = ::open(a[2].c_str(), O_RDONLY);
      const int status = TandrySendFd(file, a[0].c_str(), int(number(a[1])), fd,
                                      &options, &result);
      ::close(fd);
      return status;
    });
  });
  script.add("recv-file", 2, [calls](const Args& a) {
    calls->run([&](ITandryFile* file, TandryStreamOptions& options,
                   TandryStreamResult& result, std::string&) {
      const int fd = ::open(a[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int status =
          TandryReceiveFd(file, a[0].c_str(), fd, &options, &result);
      ::close(fd);
      return status;
    });
  });
  script.add("recv-closed-pipe", 1, [calls](const Args& a) {
    calls->run([&](ITandryFile* file, TandryStreamOptions& options,
                   TandryStreamResult& result, std::string& more) {
      int fds[2];
      if (::pipe(fds) != 0) return -1;
      ::close(fds[0]);
      std::signal(SIGPIPE, SIG_DFL);
      const int status =
          TandryReceiveFd(file, a[0].c_str(), fds[1], &options, &result);
      ::close(fds[1]);
      more = " error=" + std::to_string(result.systemError);
      return status;
    });
  });
}
#endif

}  // namespace

void addHostOperations(PeerScript& script) {
  const auto calls = std::make_shared<HostCalls>(script);
  script.add("keep", 0, [calls](const Args&) { calls->keepNext(); });
  for (const bool stalls : {false, true}) {
    script.add(stalls ? "send-stall" : "send-pattern", 3,
               [calls, stalls](const Args& a) {
                 sendPattern(*calls, a[0], int(number(a[1])), number(a[2]),
                             stalls);
               });
  }
  script.add("recv-pattern", 1, [calls](const Args& a) {
    receivePattern(*calls, a[0], -1, false, false);
  });
  script.add("recv-stall", 2, [calls](const Args& a) {
    receivePattern(*calls, a[0], number(a[1]), false, false);
  });
  script.add("recv-confirm-stall", 1, [calls](const Args& a) {
    receivePattern(*calls, a[0], -1, true, false);
  });
  script.add("recv-polled", 1, [calls](const Args& a) {
    receivePattern(*calls, a[0], -1, false, true);
  });
  script.add("send-loop", 4, [calls](const Args& a) {
    calls->loop(true, a[0], int(number(a[1])), number(a[2]), int(number(a[3])));
  });
  script.add("recv-loop", 2, [calls](const Args& a) {
    calls->loop(false, a[0], 0, 0, int(number(a[1])));
  });
#if !defined(_WIN32)
  addDescriptorOperations(script, calls);
#endif
}

}  // namespace tandry_test
