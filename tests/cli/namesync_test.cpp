// A confirmed FILE's name survives a power cut: after the rename of the
// part onto FILE the receiver syncs the folder, and only then takes the
// channel's lock to confirm, as strace shows its system calls. Without the
// folder's sync the rename may still be in memory only when the sender is
// told that the receiver holds every byte.
#include <gtest/gtest.h>

#include <QtCore/QStandardPaths>
#include <regex>
#include <sstream>
#include <string>

#include "clirun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

TEST(CliNameSync, FolderSyncedAfterTheRenameBeforeTheConfirmation) {
#if !defined(__linux__)
  GTEST_SKIP() << "strace and System V semaphores";
#else
  if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty())
    GTEST_SKIP() << "strace is not installed";
  const tandry_test::PrivateTempDir tmp;
  const std::string image = tmp.path() + "/image.iso";
  const std::string copy = tmp.path() + "/copy.iso";
  const std::string log = tmp.path() + "/strace.log";
  tandry_test::writePatternFile(image, 300000, 8);
  const std::string key = tandry_test::uniqueKey("clinamesync");
  Cli sender({"send", key, image});
  // LeakSanitizer cannot run under ptrace; a sanitizer build keeps the rest.
  Cli receiver(
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
      "exec strace -f -qq -o '" +
          log +
          "' -e trace=rename,renameat,renameat2,openat,fsync,"
          "semop,semtimedop \"$0\" \"$@\"",
      {"recv", "-q", key, copy});
  ASSERT_EQ(receiver.wait(30000), 0) << receiver.err();
  ASSERT_EQ(sender.wait(30000), 0) << sender.err();
  const std::string calls = tandry_test::readFile(log);
  if (calls.find("rename") == std::string::npos)
    GTEST_SKIP() << "strace cannot trace here: " << calls;

  // The rename, then the folder opened and synced, then the lock.
  enum { BeforeRename, Renamed, FolderOpen, FolderSynced } stage = BeforeRename;
  std::string folderFd;
  const std::regex rename("rename.*\"" + copy + "\\.part\", .*\"" + copy +
                          "\"\\) = 0");
  const std::regex openFolder("openat\\(.*\"" + tmp.path() +
                              "/?\", O_RDONLY\\|O_DIRECTORY.*= ([0-9]+)");
  std::istringstream lines(calls);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (stage == BeforeRename && std::regex_search(line, rename)) {
      stage = Renamed;
    } else if (stage == Renamed && std::regex_search(line, match, openFolder)) {
      folderFd = match[1].str();
      stage = FolderOpen;
    } else if (stage == FolderOpen &&
               std::regex_search(
                   line, std::regex("fsync\\(" + folderFd + "\\) += 0"))) {
      stage = FolderSynced;
    } else if (stage != BeforeRename &&
               (line.find("semtimedop(") != std::string::npos ||
                line.find("semop(") != std::string::npos)) {
      break;  // the confirmation's lock
    }
  }
  EXPECT_EQ(stage, FolderSynced) << calls;
#endif
}

}  // namespace
