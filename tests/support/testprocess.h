// The one way the suites run a second program: the peer, the command, a
// shell. It is started with arguments, talked to through its standard input,
// read line by line or as a whole on both outputs, and every wait on it has a
// timeout; the destructor kills a program that is still running.
#ifndef TANDRY_TESTS_TESTPROCESS_H
#define TANDRY_TESTS_TESTPROCESS_H

#include <memory>
#include <string>
#include <vector>

namespace tandry_test {

// How a Process starts where the defaults do not fit.
struct ProcessSetup {
  // Its working folder; empty: the test's own.
  std::string folder;
  // Standard input stays open for write() until closeInput(); without it,
  // it is closed at once, and the program reads its end.
  bool keepInput = true;
};

class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const ProcessSetup& setup = ProcessSetup());
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool started() const;

  // Standard output line by line: the next line, without its line end, or
  // "<timeout>" / "<eof>".
  std::string readLine(int timeoutMs = 10000);
  // Reads lines until one starts with `prefix`; returns it, or "<timeout>" /
  // "<eof>".
  std::string waitForLine(const std::string& prefix, int timeoutMs = 10000);
  // What is left of standard output after the lines read; complete once
  // wait() has returned.
  std::string allOutput();

  // Everything printed so far on each output, the lines read included;
  // complete once wait() has returned.
  const std::string& out();
  const std::string& err();

  void write(const std::string& bytes);
  void writeLine(const std::string& line);
  void closeInput();

  // The exit status, 128 + N when signal N ended it (as a shell shows it;
  // 128 on Windows, which has no signals), or -1 when it did not end in time
  // (it is then killed).
  int wait(int timeoutMs = 30000);
  // Whether it still runs after `ms` milliseconds: for what must not end.
  bool stillRunningAfter(int ms);
  // Sends signal `number`; on Windows only 9 (SIGKILL), which ends the
  // process as Task Manager does (TerminateProcess).
  void kill(int number);

 private:
  void collect();

  struct Impl;
  std::unique_ptr<Impl> d;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_TESTPROCESS_H
