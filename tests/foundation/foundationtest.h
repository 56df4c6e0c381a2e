// The fixture of the foundation's process tests: a private temporary
// directory, a key of its own, the log's reports and second processes.
#ifndef TANDRY_TESTS_FOUNDATIONTEST_H
#define TANDRY_TESTS_FOUNDATIONTEST_H

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "channel.h"
#include "logreports.h"
#include "sysvipc.h"
#include "tandry.h"
#include "testsupport.h"

namespace tandry_test {

class FoundationTest : public ::testing::Test {
 protected:
  using Process = tandry_test::Process;

  // Every process still running is let go to its normal end, which releases
  // its channel. A process that is killed instead leaves its segments in the
  // system; once this test's temporary directory is gone, a later key file
  // that gets the same inode would name them again and fail to create.
  void TearDown() override {
    for (auto& process : processes_) letFinish(*process);
    tandry_test::removeLeftovers(tmp.path());
    // A failed test shows the log, which tells why an operation failed.
    if (HasFailure())
      std::cout << "log:\n" << tandry_test::readFile(tmp.firstLog());
  }

  // The operation names of the reports in the library's log so far.
  Names reports() const { return reportNames(tmp.firstLog()); }

  // The peer program running `args`, owned by the fixture.
  Process* peer(const std::vector<std::string>& args) {
    return start(tandry_test::peerProgram(), args);
  }

  // A process that holds one raw segment `name` of `size` bytes until it is
  // finished; the test fails when the segment could not be made.
  Process* holder(const std::string& name, int size) {
    Process* process =
        peer({"hold-segment", name, std::to_string(size), "hold"});
    EXPECT_EQ(process->readLine(), "held=1");
    return process;
  }

  // Answers every "hold" of a process, closes its input and expects it to
  // end by itself, successfully.
  static void finish(Process* process) { EXPECT_EQ(letFinish(*process), 0); }

  // Declared first so that it outlives every process and object below.
  tandry_test::PrivateTempDir tmp;
  const std::string key = tandry_test::uniqueKey("fnd");
  const std::string cmdKey = key + "_cmd";

 private:
  Process* start(const std::string& program,
                 const std::vector<std::string>& args) {
    processes_.push_back(std::make_unique<Process>(program, args));
    EXPECT_TRUE(processes_.back()->started());
    return processes_.back().get();
  }

  static int letFinish(Process& process) {
    for (int i = 0; i < 32; ++i) process.writeLine("");
    process.closeInput();
    return process.wait(60000);
  }

  std::vector<std::unique_ptr<Process>> processes_;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_FOUNDATIONTEST_H
