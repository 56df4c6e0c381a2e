// What another user put at FILE's name in a shared folder (/tmp, sticky and
// open to all) before recv writes there: a link to a file of the receiving
// user's, a FIFO that the planter reads, a file that anyone may read. recv
// refuses each as the kernel's protected_symlinks, protected_fifos and
// protected_regular would, whatever they are set to, with status 5 and the
// reason; a file that takes FILE's place is never more open than the
// receiving user's umask allows. The planter is user nobody, the receiver
// root, as the suite runs.
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <memory>
#include <ostream>
#include <string>

#include "clirun.h"
#include "otheruser.h"
#include "testsupport.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using tandry_test::Cli;

class CliPlanted : public ::testing::Test {
 protected:
  void SetUp() override {
    other_.reset(
        new tandry_test::OtherUser(tmp_.path(), {tandry_test::peerProgram()}));
    if (!other_->reason().empty()) GTEST_SKIP() << other_->reason();
    // The receiving user's own file, which a link may try to reach.
    writeOwn(precious(), "precious", 0600);
  }
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  std::string target() const { return file("copy"); }
  std::string precious() const { return file("precious"); }

  static void writeOwn(const std::string& path, const std::string& text,
                       unsigned mode) {
    QFile out(QString::fromStdString(path));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.data(), qint64(text.size()));
    out.close();
    ::chmod(path.c_str(), mode);
  }
  // Runs `script` in a shell as nobody, with "$1" the target and "$2" the
  // receiver's precious file.
  void plantAsNobody(const std::string& script) {
    tandry_test::Process planter(
        other_->program(), other_->commandArgs({"sh", "-c", script, "planter",
                                                target(), precious()}));
    ASSERT_EQ(planter.wait(10000), 0) << script;
  }

  tandry_test::PrivateTempDir tmp_;
  std::unique_ptr<tandry_test::OtherUser> other_;
  const std::string key_ = tandry_test::uniqueKey("planted");
};

struct PlantCase {
  const char* name;
  const char* plant;  // as nobody, "$1" FILE, "$2" the receiver's file
  const char* said;
};

void PrintTo(const PlantCase& row, std::ostream* out) { *out << row.name; }

class CliPlantedRefused : public CliPlanted,
                          public ::testing::WithParamInterface<PlantCase> {};

TEST_P(CliPlantedRefused, RefusedWithStatus5AndLeftAlone) {
#if defined(_WIN32)
  GTEST_SKIP() << "other users";
#else
  const PlantCase& c = GetParam();
  plantAsNobody(c.plant);
  struct stat before {};
  ASSERT_EQ(::lstat(target().c_str(), &before), 0);
  ASSERT_EQ(before.st_uid, unsigned(other_->uid()));
  // Refused before the channel is looked for: no sender is needed.
  Cli receiver({"recv", key_, target()});
  EXPECT_EQ(receiver.wait(5000), 5) << receiver.err();
  EXPECT_NE(tandry_test::joinWrapped(receiver.err()).find(c.said),
            std::string::npos)
      << receiver.err();
  EXPECT_NE(tandry_test::joinWrapped(receiver.err()).find("of another user"),
            std::string::npos)
      << receiver.err();
  struct stat after {};
  ASSERT_EQ(::lstat(target().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(tandry_test::readFile(precious()), "precious");
  struct stat own {};
  ASSERT_EQ(::stat(precious().c_str(), &own), 0);
  EXPECT_EQ(own.st_mode & 07777, 0600u);
  EXPECT_FALSE(tandry_test::fileExists(target() + ".part"));
  EXPECT_FALSE(tandry_test::fileExists(precious() + ".part"));
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPlantedRefused,
    ::testing::Values(
        // Followed, the rename would put a file of the planter's choosing
        // (the stream) in place of the receiver's own.
        PlantCase{"LinkToTheReceiversFile", "ln -s \"$2\" \"$1\"",
                  "is a symbolic link of another user"},
        PlantCase{"LinkToAFileOfItsOwn",
                  "umask 0; echo x > \"$1.t\"; ln -s \"$1.t\" \"$1\"",
                  "is a symbolic link of another user"},
        // Written, the planter reads the stream.
        PlantCase{"Fifo", "mkfifo -m 666 \"$1\"", "is a FIFO of another user"},
        // Replaced by the rename, mode and all.
        PlantCase{"FileOpenToAll", "umask 0; echo planted > \"$1\"",
                  "is a file of another user"}),
    [](const ::testing::TestParamInfo<PlantCase>& param) {
      return std::string(param.param.name);
    });

// The receiver's own link in the shared folder may lead to another user's
// file there: that file is refused as if it stood at FILE.
TEST_F(CliPlanted, OwnLinkToAnotherUsersFileIsRefused) {
#if defined(_WIN32)
  GTEST_SKIP() << "other users";
#else
  const std::string theirs = file("theirs");
  plantAsNobody("umask 0; echo planted > \"$1.theirs\"; mv \"$1.theirs\" " +
                theirs);
  ASSERT_EQ(::symlink(theirs.c_str(), target().c_str()), 0);
  Cli receiver({"recv", key_, target()});
  EXPECT_EQ(receiver.wait(5000), 5) << receiver.err();
  EXPECT_NE(tandry_test::joinWrapped(receiver.err())
                .find("'" + theirs + "' is a file of another user"),
            std::string::npos)
      << receiver.err();
  EXPECT_EQ(tandry_test::readFile(theirs), "planted\n");
  EXPECT_FALSE(tandry_test::fileExists(theirs + ".part"));
#endif
}

// Where no planter could have put it (a folder only its owner may write
// to), another user's file is replaced as before, but the new file is the
// receiver's and takes the old one's mode only within the receiver's
// umask: never a root file open to all. The receiver's own file keeps its
// mode, also in the shared folder.
TEST_F(CliPlanted, NewFileKeepsAModeTheUmaskAllows) {
#if defined(_WIN32)
  GTEST_SKIP() << "other users";
#else
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 100000, 5);
  const std::string folder = file("private");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string theirs = folder + "/copy";
  // nobody makes it in the shared folder; moved, it keeps its owner.
  plantAsNobody("umask 0; echo planted > \"$1\"");
  ASSERT_EQ(::rename(target().c_str(), theirs.c_str()), 0);
  const std::string own = file("own");
  writeOwn(own, "old", 0640);

  for (const std::string& path : {theirs, own}) {
    SCOPED_TRACE(path);
    Cli sender({"send", key_, image});
    Cli receiver("umask 022; exec \"$0\" \"$@\"", {"recv", key_, path});
    EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
    EXPECT_EQ(sender.wait(10000), 0) << sender.err();
    EXPECT_EQ(tandry_test::readFile(path), tandry_test::readFile(image));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 07777, path == own ? 0640u : 0644u);
  }
#endif
}

// Another user's channel under the key in the shared temporary folder: no
// sender of the receiving user can make the channel there (its Create
// refuses the other user's objects), so a receiver that waited for one
// would wait for ever. It ends at once with status 2 and says why; the
// other user's channel is left alone.
TEST_F(CliPlanted, AnotherUsersChannelUnderTheKeyEndsTheWait) {
#if defined(_WIN32)
  GTEST_SKIP() << "other users";
#else
  tandry_test::Process planter(
      other_->program(), other_->helperArgs({"create", key_, "4096", "hold"}));
  ASSERT_EQ(planter.readLine(5000), "create=1");
  ASSERT_EQ(planter.readLine(5000), "hold");
  Cli receiver({"recv", key_, target()});
  EXPECT_EQ(receiver.wait(10000), 2) << receiver.err();
  EXPECT_NE(tandry_test::joinWrapped(receiver.err()).find("another user"),
            std::string::npos)
      << receiver.err();
  EXPECT_FALSE(tandry_test::fileExists(target()));
  EXPECT_FALSE(tandry_test::fileExists(target() + ".part"));
  planter.closeInput();
  EXPECT_EQ(planter.wait(5000), 0);
#endif
}

// A receiver that is not root, writing over a file of root's that anyone
// may write (0666) in a sticky folder: the rename onto it is what the
// sticky bit refuses, whoever may write the file itself, so the transfer is
// refused before a byte is moved instead of failing after the last one with
// the whole stream in a part. The owner of a sticky folder (that no one
// else may write to, so no one planted the file) may replace it.
class CliReceiverAsNobody : public ::testing::Test {
 protected:
  void SetUp() override {
    other_.reset(
        new tandry_test::OtherUser(tmp_.path(), {tandry_test::cliPath()}));
    if (!other_->reason().empty()) GTEST_SKIP() << other_->reason();
  }
  // `tandry ARGS` as nobody, from a shell that a Cli starts.
  std::string asNobody() const {
    std::string script = "exec '" + other_->program() + "'";
    for (const std::string& arg : other_->helperArgs({}))
      script += " '" + arg + "'";
    return script + " \"$@\"";
  }
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  tandry_test::PrivateTempDir tmp_;
  std::unique_ptr<tandry_test::OtherUser> other_;
  const std::string key_ = tandry_test::uniqueKey("cliasnobody");
};

TEST_F(CliReceiverAsNobody, ARenameTheStickyBitRefusesIsRefusedFirst) {
#if defined(_WIN32)
  GTEST_SKIP() << "other users";
#else
  const std::string rootsFile = file("copy");
  tandry_test::writePatternFile(rootsFile, 1000, 2);
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0666), 0);
  const std::string before = tandry_test::readFile(rootsFile);
  // No sender: the refusal comes before the channel is looked for.
  Cli receiver(asNobody(), {"recv", key_, rootsFile});
  EXPECT_EQ(receiver.wait(10000), 5) << receiver.err();
  EXPECT_NE(tandry_test::joinWrapped(receiver.err())
                .find("'" + rootsFile + "' belongs to another user (uid 0)"),
            std::string::npos)
      << receiver.err();
  EXPECT_NE(tandry_test::joinWrapped(receiver.err())
                .find("the stream could never take its place"),
            std::string::npos)
      << receiver.err();
  EXPECT_EQ(tandry_test::readFile(rootsFile), before);
  EXPECT_FALSE(tandry_test::fileExists(rootsFile + ".part"));
#endif
}

TEST_F(CliReceiverAsNobody, TheStickyFoldersOwnerReplacesAnotherUsersFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "other users";
#else
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 100000, 6);
  ASSERT_EQ(::chmod(image.c_str(), 0644), 0);
  const std::string folder = file("nobodys");
  tandry_test::Process mkdir(
      other_->program(), other_->commandArgs({"mkdir", "-m", "1755", folder}));
  ASSERT_EQ(mkdir.wait(10000), 0);
  const std::string rootsFile = folder + "/copy";
  tandry_test::writePatternFile(rootsFile, 1000, 2);
  ASSERT_EQ(::chmod(rootsFile.c_str(), 0666), 0);
  Cli sender(asNobody(), {"send", key_, image});
  Cli receiver(asNobody(), {"recv", key_, rootsFile});
  EXPECT_EQ(receiver.wait(15000), 0) << receiver.err();
  EXPECT_EQ(sender.wait(15000), 0) << sender.err();
  EXPECT_TRUE(tandry_test::readFile(rootsFile) == tandry_test::readFile(image));
  struct stat st {};
  ASSERT_EQ(::stat(rootsFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, unsigned(other_->uid()));
#endif
}

// Libraries under the names the command loads, in the folder it runs from
// (a download folder, /tmp): the loader must never look there, or running
// the command would run their code. Files that are no libraries at all make
// a look there fatal, so the command must start as anywhere else.
TEST(CliStart, IgnoresLibrariesInTheFolderItRunsFrom) {
#if defined(_WIN32)
  GTEST_SKIP() << "the loader's search order is Windows' own";
#else
  const tandry_test::PrivateTempDir folder;
  for (const char* name : {"libtandry.so.1", "libQt6Core.so.6",
                           "libQt5Core.so.5", "libstdc++.so.6", "libc.so.6"}) {
    QFile planted(QString::fromStdString(folder.path() + "/" + name));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write("not a library\n");
  }
  Cli version("cd \"$1\" && exec \"$0\" --version", {folder.path()});
  EXPECT_EQ(version.wait(10000), 0) << version.err();
  EXPECT_EQ(version.out().rfind("tandry ", 0), 0u) << version.out();
#endif
}

}  // namespace
