/*
 * Runs a program on a new pseudo-terminal and collects what it writes there. The constructor forks
 * the child; waitForOutput() and wait() then both drain the terminal's master side through
 * readAvailable() into one growing buffer. With the background option a middle process stands
 * between the two: it owns the terminal, watches the job and turns the job's end into its own exit
 * status. screenLines() is independent of this and replays such output into screen lines.
 */
#include "ptyrun.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "clirun.h"

extern char** environ;

namespace tandry_test {

namespace {

// Strings kept alive for execve, made before the fork: the child of a
// process with threads may call only async-signal-safe functions.
struct ExecArguments {
  std::vector<std::string> strings;
  std::vector<char*> argv;
  std::vector<char*> envp;

  ExecArguments(const std::vector<std::string>& args, const PtySetup& setup) {
    strings.push_back(setup.program.empty() ? cliPath() : setup.program);
    strings.insert(strings.end(), args.begin(), args.end());
    const std::size_t argCount = strings.size();
    for (const auto& entry : setup.environment) {
      strings.push_back(entry.first + "=" + entry.second);
    }
    // Pointers are taken only once every string is in place, since a growing vector may move its
    // strings. With two args and one added variable, strings 0 to 2 go to argv and string 3 to
    // envp.
    for (std::size_t i = 0; i < argCount; ++i) argv.push_back(&strings[i][0]);
    argv.push_back(nullptr);
    for (std::size_t i = argCount; i < strings.size(); ++i) {
      envp.push_back(&strings[i][0]);
    }
    for (char** entry = environ; *entry != nullptr; ++entry) {
      bool replaced = false;
      for (const auto& added : setup.environment) {
        // The "=" keeps an added TMP from also dropping an inherited TMPDIR.
        const std::string prefix = added.first + "=";
        replaced = replaced ||
                   std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0;
      }
      if (!replaced) envp.push_back(*entry);
    }
    envp.push_back(nullptr);
  }
};

// The job control of a shell, in the child that owns the terminal: starts
// the program in a process group of its own, in the background, and tells
// whether it ended or was stopped.
[[noreturn]] void runAsBackgroundJob(ExecArguments& exec) {
  struct termios modes;
  if (tcgetattr(STDIN_FILENO, &modes) == 0) {
    // With TOSTOP set, a write from a background process group raises SIGTTOU, which stops the job
    // by default.
    modes.c_lflag |= TOSTOP;
    tcsetattr(STDIN_FILENO, TCSANOW, &modes);
  }
  const pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  // Parent and child both set the group, so it is in place whichever of them runs first.
  setpgid(job, job);
  int status = 0;
  // WUNTRACED makes a stopped job return here too; without it this wait would go on for as long as
  // the job stayed stopped.
  while (waitpid(job, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(status)) {
    kill(job, SIGKILL);
    _exit(PtyRun::kStopped);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

PtyRun::PtyRun(const std::vector<std::string>& args, const PtySetup& setup) {
  ExecArguments exec(args, setup);
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  size.ws_col = static_cast<unsigned short>(setup.columns);
  size.ws_row = 24;
  child_ = forkpty(&master_, nullptr, nullptr, &size);
  if (child_ == 0) {
    if (setup.background) runAsBackgroundJob(exec);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  // readAvailable() reads until nothing is left, so a blocking read would hang there.
  if (master_ >= 0) fcntl(master_, F_SETFL, O_NONBLOCK);
}

PtyRun::~PtyRun() {
  // wait() sets child_ to -1 once the child is reaped, so no signal goes to a process id that may
  // be in use again.
  if (child_ > 0) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

void PtyRun::readAvailable(int timeoutMs) {
  if (master_ < 0) return;
  struct pollfd look = {master_, POLLIN, 0};
  if (poll(&look, 1, timeoutMs) <= 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return;  // nothing more now, or EIO once the child ended
    output_.append(buffer, std::size_t(got));
  }
}

bool PtyRun::waitForOutput(const std::string& text, int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The search covers everything collected so far, so text that came before the call matches at
  // once.
  while (output_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    readAvailable(20);
  }
  return true;
}

void PtyRun::type(const std::string& keys) {
  if (master_ >= 0 && write(master_, keys.data(), keys.size()) < 0) {
    return;  // the test sees the consequence
  }
}

int PtyRun::wait(int timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    // Draining on each round keeps a child that writes much from blocking on a full terminal
    // buffer and never ending.
    readAvailable(10);
    const pid_t ended = waitpid(child_, &status, WNOHANG);
    if (ended == child_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
      child_ = -1;
      return -1;
    }
  }
  child_ = -1;
  // Picks up what the child wrote between the last read and its end.
  readAvailable(0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::vector<std::string> screenLines(const std::string& output, int columns) {
  std::vector<std::string> lines(1);
  std::size_t column = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    std::string& line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\033' && output.compare(i, 3, "\033[K") == 0) {
      line.erase(std::min(column, line.size()));
      i += 2;
    } else {
      // The wrap waits for the next character: at 80 columns, 80 characters and a line feed leave
      // no extra blank line.
      if (column >= std::size_t(columns)) {
        lines.emplace_back();
        column = 0;
      }
      std::string& current = lines.back();
      if (column >= current.size()) current.resize(column + 1, ' ');
      current[column++] = c;
    }
  }
  for (std::string& line : lines) {
    // For a line of blanks only, npos + 1 is 0 and the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
  }
  return lines;
}

}  // namespace tandry_test
