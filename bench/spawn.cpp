/*
 * Starts a child through fork or posix_spawn, exchanges text lines with it over a socket pair and
 * reaps it within a time limit. start settles the arguments and path first, gives either launch
 * route the same wiring, then keeps the pid, a pidfd and the parent's socket end. readLine and say
 * work on that socket, while wait polls the pidfd before it reaps. The pid is positive only while
 * a child is unreaped, and both wait and the destructor go by that.
 */
#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "bench_common.h"

extern char** environ;

namespace bench {

ControlledProcess::~ControlledProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (ended_ >= 0) ::close(ended_);
  if (control_ >= 0) ::close(control_);
}

namespace {

// A name without a slash is looked up on PATH, as a shell would; before
// a fork, since the child may only make async-signal-safe calls.
std::string onPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // With "/a:/b" the first pass ends at 2 and the next starts at 3; there find gives npos, which
  // min turns into the size 5, so the last folder is tried before `at` becomes 6 and ends the
  // loop.
  for (std::size_t at = 0; at <= folders.size();) {
    const std::size_t colon = std::min(folders.find(':', at), folders.size());
    const std::string candidate =
        folders.substr(at, colon - at) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = colon + 1;
  }
  return program;
}

// The child's standard streams and the descriptors it keeps.
struct Wiring {
  int stdinFd, stdoutFd;
  std::vector<int> kept;
};

// Returns in the parent only. A failed exec is not seen here: the child then ends with status 127,
// which wait reports.
pid_t forkWired(const std::string& path, char* const argv[], const Wiring& w) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here to exec.
  if (w.stdinFd >= 0) ::dup2(w.stdinFd, 0);
  if (w.stdoutFd >= 0) ::dup2(w.stdoutFd, 1);
  // Clears close-on-exec in the child's own descriptor table, so the parent's copies keep the flag
  // and do not leak into later children.
  for (int fd : w.kept) ::fcntl(fd, F_SETFD, 0);
  ::execv(path.c_str(), argv);
  ::_exit(127);
}

pid_t spawnWired(const std::string& path, char* const argv[], const Wiring& w) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (w.stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, w.stdinFd, 0);
  if (w.stdoutFd >= 0)
    posix_spawn_file_actions_adddup2(&actions, w.stdoutFd, 1);
  // A descriptor put onto itself loses its close-on-exec flag.
  for (int fd : w.kept) posix_spawn_file_actions_adddup2(&actions, fd, fd);
  pid_t pid = -1;
  const int failed =
      ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number rather than setting -1, so a failure is mapped to the -1
  // that fork gives and start tests once for both.
  return failed == 0 ? pid : -1;
}

}  // namespace

bool ControlledProcess::start(const std::string& program,
                              const std::vector<std::string>& args,
                              const std::vector<int>& keepFds, bool withControl,
                              int stdinFd, int stdoutFd, Launch launch) {
  int control[2] = {-1, -1};
  if (withControl &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    return false;
  }
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  Wiring wiring{stdinFd, stdoutFd, keepFds};
  if (withControl) {
    all.push_back("--control");
    all.push_back(std::to_string(control[1]));
    wiring.kept.push_back(control[1]);
  }
  // argv points into the strings of `all`, so it is built only after the last push_back, which
  // could move them.
  std::vector<char*> argv;
  for (std::string& each : all) argv.push_back(each.data());
  argv.push_back(nullptr);

  const std::string path = onPath(program);
  const pid_t pid = launch == Launch::Fork
                        ? forkWired(path, argv.data(), wiring)
                        : spawnWired(path, argv.data(), wiring);
  // The parent must drop the child's end, or its own copy would keep the socket open and readLine
  // would never see the child hang up.
  if (withControl) ::close(control[1]);
  if (pid < 0) {
    if (withControl) ::close(control[0]);
    return false;
  }
  pid_ = pid;
  control_ = control[0];
  ended_ = ::pidfd_open(pid, 0);
  return true;
}

// One read may bring several lines or part of one, so the surplus stays in pending_ and is
// searched before the socket is touched. The deadline covers all the polls together.
std::string ControlledProcess::readLine(int timeoutMs) {
  const std::int64_t deadline = nowNs() + std::int64_t{timeoutMs} * 1000000;
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (control_ < 0) return {};
    const std::int64_t left = (deadline - nowNs()) / 1000000;
    if (left <= 0) return {};
    pollfd p{control_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return {};
    char buffer[512];
    const ssize_t n = ::read(control_, buffer, sizeof(buffer));
    // End of stream or a read error closes the socket for good; the next pass finds no line feed
    // and returns empty, leaving an unfinished line in pending_.
    if (n <= 0) {
      ::close(control_);
      control_ = -1;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool ControlledProcess::wait(int timeoutMs, rusage* usage) {
  if (pid_ <= 0) return false;
  const std::int64_t deadline = nowNs() + std::int64_t{timeoutMs} * 1000000;
  // Without a pidfd (a kernel before 5.3) the wait has no bound.
  for (int left = timeoutMs; ended_ >= 0 && left > 0;
       left = static_cast<int>((deadline - nowNs()) / 1000000)) {
    pollfd p{ended_, POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    // A timeout or an interrupted poll goes round again with the time recomputed; an exit or
    // another poll error goes on to wait4.
    if (ready != 0 && !(ready < 0 && errno == EINTR)) break;
  }
  int status = 0;
  rusage used{};
  // With WNOHANG a child still running gives 0, not its pid, and so falls into the kill; that path
  // leaves `usage` untouched.
  if (::wait4(pid_, &status, ended_ >= 0 ? WNOHANG : 0, &used) != pid_) {
    ::kill(pid_, SIGKILL);
    ::wait4(pid_, &status, 0, &used);
    pid_ = -1;
    exitStatus_ = -1;
    return false;
  }
  pid_ = -1;
  if (usage != nullptr) *usage = used;
  // A child ended by SIGKILL, signal 9, from elsewhere gives 137.
  exitStatus_ =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string selfPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  // readlink writes no terminating zero, so the length comes from its result.
  return std::string(path, static_cast<std::size_t>(n));
}

void ControlledProcess::say(const std::string& line) {
  if (control_ >= 0) sendControlLine(control_, line);
}

void sendControlLine(int fd, const std::string& line) {
  const std::string text = line + "\n";
  std::size_t done = 0;
  // A stream socket may take only part of the text, so the rest is sent from `done` on; an error
  // drops the remainder without a report.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string receiveControlLine(int fd) {
  // Byte by byte: the benchmark says one short line and waits for the
  // answer, so nothing is read past its end.
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // n is tested first because c still holds the previous byte when nothing was read; a stream
    // that ends mid-line returns what had arrived.
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
}

}  // namespace bench
