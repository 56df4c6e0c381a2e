// A fixture for tests that link the library's objects: a private temporary
// directory, and the log's platform calls (systemcalls.h) replaced so that the
// test decides the library's file path and the thread's last error code.
#ifndef TANDRY_TESTS_FOUNDATION_LOGSEAM_H
#define TANDRY_TESTS_FOUNDATION_LOGSEAM_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "errorlog.h"
#include "systemcalls.h"
#include "testsupport.h"

namespace tandry_test {

// The library's own file as the replaced lookup reports it by default; its
// log is PrivateTempDir::firstLog(). `sep` is the platform's separator.
#if defined(_WIN32)
constexpr char sep = '\\';
inline std::string libraryPath() { return "C:\\Hosts\\bin\\tandry.dll"; }
#else
constexpr char sep = '/';
inline std::string libraryPath() {
  return "/usr/lib/some/where/libtandry.so.1";
}
#endif

class LogSeamTest : public ::testing::Test {
 protected:
  // What the replaced calls answer, and the order in which they were asked.
  static std::string& modulePath() {
    static std::string path;
    return path;
  }
  static bool& moduleFound() {
    static bool found = true;
    return found;
  }
  static std::uint32_t& errorCode() {
    static std::uint32_t code = 0;
    return code;
  }
  static std::vector<std::string>& calls() {
    static std::vector<std::string> list;
    return list;
  }

  void SetUp() override {
    saved_ = tandry::systemCalls();
    modulePath() = libraryPath();
    moduleFound() = true;
    errorCode() = 0;
    calls().clear();
    tandry::systemCalls().lastErrorCode = [] {
      calls().push_back("code");
      return errorCode();
    };
    tandry::systemCalls().modulePath = [](tandry::platform::NativePath& p) {
      calls().push_back("path");
      if (!moduleFound()) return false;
      p = tandry::platform::NativePath(modulePath().begin(),
                                       modulePath().end());
      return true;
    };
  }
  void TearDown() override { tandry::systemCalls() = saved_; }

  const std::string& firstLog() const { return logFirst_; }

  tandry_test::PrivateTempDir tmp;

 private:
  tandry::SystemCalls saved_{};
  const std::string logFirst_ = tmp.firstLog();
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_FOUNDATION_LOGSEAM_H
