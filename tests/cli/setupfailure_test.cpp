// A side that cannot make or open its channel for a reason of the system's
// (its temporary folder is missing, the process may open no more files)
// says that reason, and only that: not that another sender holds the key,
// not that no channel appeared. It ends at once with status 2, and leaves
// FILE as it was and no part.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "clirun.h"
#include "otheruser.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using tandry_test::Cli;

struct SetupCase {
  const char* name;
  const char* script;   // run before the command, as Cli's shell runs it
  const char* side;     // send; recv, against a live sender; or list
  const char* said;     // what the message must say
  const char* notSaid;  // the guess that it must not make
};

// A TMPDIR that names no folder.
constexpr const char* kNoTmpdir =
    "export TMPDIR=\"$TMPDIR/missing\"; exec \"$0\" \"$@\"";

// The command with standard input, output and error alone (the limit
// counts descriptor numbers, and a test runner leaves others open: perl,
// which Debian always has, closes them), and
// room for FILE and one more: not for the two that making or opening a
// channel takes.
constexpr const char* kFewFiles =
    "exec perl -e 'use POSIX; POSIX::close($_) for 3 .. 1023; exec @ARGV' "
    "sh -c 'ulimit -n 5 || exit 99; exec \"$0\" \"$@\"' \"$0\" \"$@\"";

void PrintTo(const SetupCase& row, std::ostream* out) { *out << row.name; }

class CliSetupFailure : public ::testing::TestWithParam<SetupCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("setup");
};

TEST_P(CliSetupFailure, SaysTheSystemsReasonAndEndsAtOnce) {
#if defined(_WIN32)
  GTEST_SKIP() << "TMPDIR and ulimit";
#else
  const SetupCase& c = GetParam();
  // The sanitizers' runtime opens a pipe of its own to check memory before
  // it reports, and takes a failure to as a fault of the program.
  if (tandry_test::kBuiltWithAddressSanitizer && c.script == kFewFiles)
    GTEST_SKIP() << "a sanitized build needs descriptors of its own";
  const std::string image = tmp_.path() + "/image";
  tandry_test::writePatternFile(image, 10000, 5);
  const std::string out = tmp_.path() + "/out";
  // The live channel that a receiver could not open.
  std::unique_ptr<Cli> sender;
  const std::string side = c.side;
  if (side == "recv") {
    sender.reset(new Cli({"send", "--timeout", "20", key_, image}));
    ASSERT_TRUE(sender->stillRunningAfter(300)) << sender->err();
  }
  // Without --timeout: a side that waited for what never comes would only
  // end at the test's bound.
  std::vector<std::string> args = {side};
  if (side != "list") args.push_back(key_);
  if (side != "list") args.push_back(side == "recv" ? out : image);
  Cli command(c.script, args);
  const int status = command.wait(10000);
  const std::string said = tandry_test::joinWrapped(command.err());
  EXPECT_EQ(status, 2) << said;
  EXPECT_NE(said.find(c.said), std::string::npos) << said;
  EXPECT_EQ(said.find(c.notSaid), std::string::npos) << said;
  EXPECT_FALSE(tandry_test::fileExists(out));
  EXPECT_FALSE(tandry_test::fileExists(out + ".part"));
  if (sender) {
    sender->kill(15);
    sender->wait(5000);
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSetupFailure,
    ::testing::Values(
        SetupCase{"SendWithoutTmpdir", kNoTmpdir, "send",
                  "/missing (set by TMPDIR) does not exist", "hold this key"},
        SetupCase{"RecvWithoutTmpdir", kNoTmpdir, "recv",
                  "/missing (set by TMPDIR) does not exist", "appeared"},
        SetupCase{"ListWithoutTmpdir", kNoTmpdir, "list",
                  "/missing (set by TMPDIR) does not exist", "folder :"},
        SetupCase{"SendOutOfFiles", kFewFiles, "send", "too many open files",
                  "hold this key"},
        SetupCase{"RecvOutOfFiles", kFewFiles, "recv", "too many open files",
                  "appeared"}),
    [](const ::testing::TestParamInfo<SetupCase>& param) {
      return std::string(param.param.name);
    });

// A temporary folder whose file system has no inode left: the sender says
// so, not that another sender holds the key. Root mounts a tmpfs of three
// inodes and fills it; elsewhere the test is skipped.
TEST(CliFullTemporaryFolder, SenderSaysTheFolderTakesNoFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "tmpfs";
#else
  tandry_test::PrivateTempDir tmp;
  const std::string folder = tmp.path() + "/tiny";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string mount = "mount -t tmpfs -o size=1m,nr_inodes=3 tmpfs '" +
                            folder + "' 2>/dev/null";
  if (::geteuid() != 0 || std::system(mount.c_str()) != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  struct Unmount {
    std::string folder;
    ~Unmount() { std::system(("umount '" + folder + "'").c_str()); }
  } unmount{folder};
  // The root inode and two files take all three.
  for (const char* name : {"/a", "/b"}) {
    const int fd = ::open((folder + name).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string image = tmp.path() + "/image";
  tandry_test::writePatternFile(image, 1000, 5);
  Cli sender("export TMPDIR=\"$1\"; shift; exec \"$0\" \"$@\"",
             {folder, "send", tandry_test::uniqueKey("noinode"), image});
  EXPECT_EQ(sender.wait(10000), 2) << sender.err();
  const std::string said = tandry_test::joinWrapped(sender.err());
  EXPECT_NE(said.find("takes no new file"), std::string::npos) << said;
  EXPECT_EQ(said.find("hold this key"), std::string::npos) << said;
#endif
}

// A temporary folder that this user may not write: the sender says so, not
// that another sender holds the key. Root cannot be refused, so the sender
// runs as user nobody, in a folder of root's.
TEST(CliFullTemporaryFolder, SenderSaysTheFolderIsNotWritable) {
#if defined(_WIN32)
  GTEST_SKIP() << "another user";
#else
  tandry_test::PrivateTempDir tmp;
  tandry_test::OtherUser other(tmp.path(), {tandry_test::cliPath()});
  if (!other.reason().empty()) GTEST_SKIP() << other.reason();
  const std::string folder = tmp.path() + "/roots";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string image = tmp.path() + "/image";
  tandry_test::writePatternFile(image, 1000, 6);
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  // The sender's standard error, on the standard output that is read here.
  std::vector<std::string> args = other.helperArgsIn(
      folder, {"send", tandry_test::uniqueKey("notwritable"), image});
  for (auto at = args.begin(); at != args.end(); ++at) {
    if (at->rfind("LD_LIBRARY_PATH=", 0) == 0) {
      args.insert(at + 1, {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
      break;
    }
  }
  tandry_test::Process sender(other.program(), args);
  EXPECT_EQ(sender.wait(10000), 2);
  const std::string said = tandry_test::joinWrapped(sender.allOutput());
  EXPECT_NE(said.find("takes no new file"), std::string::npos) << said;
  EXPECT_NE(said.find("make it writable"), std::string::npos) << said;
  EXPECT_EQ(said.find("hold this key"), std::string::npos) << said;
  ::rmdir(folder.c_str());
#endif
}

}  // namespace
