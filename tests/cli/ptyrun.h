// Running the `tandry` program on a pseudo-terminal of its own, as a person
// runs it in a terminal window: the terminal's width, its keys (Ctrl-C),
// and the screen that its output leaves. POSIX only.
#ifndef TANDRY_TESTS_CLI_PTYRUN_H
#define TANDRY_TESTS_CLI_PTYRUN_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tandry_test {

struct PtySetup {
  int columns = 80;
  // Runs the program as a background job of the terminal, with `stty
  // tostop` set, as a shell's `tandry ... &` does: in a process group of
  // its own while the terminal's foreground stays with the group that
  // started it.
  bool background = false;
  std::vector<std::pair<std::string, std::string>> environment;  // added
  // Another program than `tandry` to run (a path), such as the shell that
  // a person types the command into.
  std::string program;
};

class PtyRun {
 public:
  // What wait() returns when the background job was stopped (by SIGTTOU,
  // for writing to the terminal) instead of ending; the job is then killed.
  static constexpr int kStopped = 99;

  PtyRun(const std::vector<std::string>& args, const PtySetup& setup);
  ~PtyRun();
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Reads the output until it holds `text`; false after `timeoutMs`.
  bool waitForOutput(const std::string& text, int timeoutMs);
  // Types `keys` on the terminal's keyboard ("\x03" is Ctrl-C).
  void type(const std::string& keys);
  // The exit status; 128 + N after signal N; kStopped (see above); -1 when
  // it did not end in time (it is then killed).
  int wait(int timeoutMs = 30000);
  // Everything the terminal showed so far, escape sequences included.
  const std::string& output() const { return output_; }

 private:
  void readAvailable(int timeoutMs);

  pid_t child_ = -1;
  int master_ = -1;
  std::string output_;
};

// The lines that `output` leaves on a screen `columns` wide, for the few
// controls the program uses: carriage return, line feed and erase to the
// end of the line (ESC [ K). As on a real terminal, a character written
// past the last column goes to the start of the next line. Trailing blanks
// are dropped.
std::vector<std::string> screenLines(const std::string& output, int columns);

}  // namespace tandry_test

#endif  // TANDRY_TESTS_CLI_PTYRUN_H
