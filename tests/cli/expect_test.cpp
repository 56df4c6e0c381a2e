// recv --expect-sha256: a stream with the expected SHA-256 takes FILE's
// place; any other leaves FILE as it was, no part behind, and status 6,
// while the sender learns that the receiver did not confirm.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "clirun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

constexpr std::int64_t kImageBytes = 300000;

enum class Given {
  Hex,
  UpperHex,
  SumFileOfOne,
  SumFileNamingFile,
  SumFileTagged,
  WrongHex
};

struct ExpectCase {
  const char* name;
  Given given;
  bool matches;
};

void PrintTo(const ExpectCase& row, std::ostream* out) { *out << row.name; }

class CliExpectSums : public ::testing::Test {
 protected:
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }
  void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("cliexpect");
};

class CliExpect : public CliExpectSums,
                  public ::testing::WithParamInterface<ExpectCase> {};

TEST_P(CliExpect, OnlyTheExpectedStreamTakesFilesPlace) {
  const ExpectCase& c = GetParam();
  const std::string image = file("image.iso");
  const std::string target = file("copy.iso");
  tandry_test::writePatternFile(image, kImageBytes, 5);
  const std::string digest =
      tandry_test::sha256Hex(tandry_test::readFile(image));
  const std::string other = tandry_test::sha256Hex("another stream");
  const std::string before = "what the user had before\n";
  writeText(target, before);

  std::string value;
  switch (c.given) {
    case Given::Hex:
      value = digest;
      break;
    case Given::UpperHex:
      value = digest;
      for (char& ch : value) ch = char(std::toupper(ch));
      break;
    case Given::SumFileOfOne:
      writeText(file("one.sums"), digest + "  image.iso\n");
      value = "@" + file("one.sums");
      break;
    case Given::SumFileNamingFile:
      // The line for FILE among others, in binary mode, as sha256sum -b
      // writes it.
      writeText(file("SHA256SUMS"), other + "  other.iso\n" + digest +
                                        " *copy.iso\n" + other +
                                        "  third.iso\n");
      value = "@" + file("SHA256SUMS");
      break;
    case Given::SumFileTagged:
      // As sha256sum --tag writes it; a line whose name holds a backslash
      // begins with one.
      writeText(file("SHA256SUMS.tag"),
                "\\SHA256 (back\\\\slash.iso) = " + other +
                    "\nSHA256 (copy.iso) = " + digest + "\n");
      value = "@" + file("SHA256SUMS.tag");
      break;
    case Given::WrongHex:
      value = other;
      break;
  }
  Cli sender({"send", key_, image});
  Cli receiver({"recv", "--expect-sha256", value, key_, target});
  const int received = receiver.wait(15000);
  const int sent = sender.wait(15000);
  EXPECT_FALSE(tandry_test::fileExists(target + ".part"));
  if (c.matches) {
    EXPECT_EQ(received, 0) << receiver.err();
    EXPECT_EQ(sent, 0) << sender.err();
    EXPECT_TRUE(tandry_test::readFile(target) == tandry_test::readFile(image));
    return;
  }
  EXPECT_EQ(received, 6) << receiver.err();
#if defined(_WIN32)
  // Where the attach count is unknown, a sender ends well once a receiver
  // has taken every byte from the ring, before the receiver's check.
  (void)sent;
#else
  EXPECT_EQ(sent, 3) << sender.err();
  EXPECT_NE(tandry_test::joinWrapped(sender.err()).find("without confirming"),
            std::string::npos)
      << sender.err();
  // The one receiver refused what it took: no other took a share.
  EXPECT_NE(tandry_test::joinWrapped(sender.err()).find("refused the stream"),
            std::string::npos)
      << sender.err();
  EXPECT_EQ(sender.err().find("another receiver"), std::string::npos)
      << sender.err();
#endif
  EXPECT_EQ(tandry_test::readFile(target), before);
  const std::string said = tandry_test::joinWrapped(receiver.err());
  EXPECT_NE(said.find("Expected " + other + ", received " + digest),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("'" + target + "' is as it was before"),
            std::string::npos)
      << said;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExpect,
    ::testing::Values(ExpectCase{"Hex", Given::Hex, true},
                      ExpectCase{"UpperHex", Given::UpperHex, true},
                      ExpectCase{"SumFileOfOne", Given::SumFileOfOne, true},
                      ExpectCase{"SumFileNamingFile", Given::SumFileNamingFile,
                                 true},
                      ExpectCase{"SumFileTagged", Given::SumFileTagged, true},
                      ExpectCase{"WrongHex", Given::WrongHex, false}),
    [](const ::testing::TestParamInfo<ExpectCase>& param) {
      return std::string(param.param.name);
    });

// A list of sums without a line for FILE, or with a line that is not one,
// is refused before the channel is looked for.
TEST_F(CliExpectSums, WithoutFilesLineIsAUsageError) {
  const std::string hex = tandry_test::sha256Hex("x");
  writeText(file("SUMS"), hex + "  a.iso\n" + hex + "  b.iso\n");
  writeText(file("BAD"), "not a line of sums\n");
  Cli none(
      {"recv", "--expect-sha256", "@" + file("SUMS"), key_, file("c.iso")});
  EXPECT_EQ(none.wait(5000), 1);
  EXPECT_NE(none.err().find("holds 2 checksums and none for"),
            std::string::npos)
      << none.err();
  Cli bad({"recv", "--expect-sha256", "@" + file("BAD"), key_, file("a.iso")});
  EXPECT_EQ(bad.wait(5000), 1);
  EXPECT_NE(bad.err().find("not a SHA-256 line"), std::string::npos)
      << bad.err();
}

// Which line of a list of sums holds FILE to account: the one that names
// FILE as sha256sum -c would open it (from the current folder, whatever
// its spelling), wherever it stands; a line for a file of FILE's name in
// another folder only where no line names FILE itself. "{S}" is the
// stream's digest, "{O}" another.
struct NameCase {
  const char* name;
  const char* sums;
  const char* file;  // FILE, from the receiver's current folder
  int status;        // 0: the stream was checked against {S}; 6: {O}
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class CliExpectNames : public CliExpectSums,
                       public ::testing::WithParamInterface<NameCase> {};

std::string withDigests(std::string text, const std::string& stream,
                        const std::string& other) {
  for (const auto& [token, digest] :
       {std::pair<std::string, std::string>{"{S}", stream}, {"{O}", other}}) {
    for (auto at = text.find(token); at != std::string::npos;
         at = text.find(token))
      text.replace(at, token.size(), digest);
  }
  return text;
}

TEST_P(CliExpectNames, TheLineThatNamesFileWins) {
  const NameCase& c = GetParam();
#if defined(_WIN32)
  if (std::string(c.file).find_first_of("\\\n") != std::string::npos)
    GTEST_SKIP() << "no such file name on Windows";
#endif
  const std::string image = file("image.iso");
  tandry_test::writePatternFile(image, kImageBytes, 7);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(file("mirror"))));
  const std::string stream =
      tandry_test::sha256Hex(tandry_test::readFile(image));
  writeText(file("SUMS"),
            withDigests(c.sums, stream, tandry_test::sha256Hex("other")));
  Cli sender({"send", key_, image});
  // From the folder of the test's files, as a user runs sha256sum -c.
  Cli receiver({"recv", "--expect-sha256", "@SUMS", key_, c.file},
               tandry_test::InFolder{tmp_.path()});
  EXPECT_EQ(receiver.wait(15000), c.status) << receiver.err();
  sender.wait(15000);
  EXPECT_EQ(tandry_test::fileExists(file(c.file)), c.status == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExpectNames,
    ::testing::Values(
        NameCase{"ExactAfterOtherFolder", "{O}  mirror/out\n{S}  out\n", "out",
                 0},
        NameCase{"OtherFolderBeforeExact", "{S}  mirror/out\n{O}  out\n", "out",
                 6},
        NameCase{"ExactInAnotherSpelling",
                 "{O}  mirror/out\n{S}  ./out\n{O}  third\n", "out", 0},
        NameCase{"FileGivenWithItsFolder", "{O}  out\n{S}  mirror/out\n",
                 "./mirror/../mirror/out", 0},
        NameCase{"OtherFolderWhereNoneNamesFile",
                 "{O}  other.iso\n{S}  mirror/out\n", "out", 0},
        NameCase{"SameDigestTwice", "{S}  out\n{S}  ./out\n{O}  b\n", "out", 0},
        // sha256sum starts a line with a backslash when the name holds a
        // backslash, a newline or a carriage return, and escapes them.
        NameCase{"EscapedNewline", "{O}  new\n\\{S}  new\\nline\n", "new\nline",
                 0},
        NameCase{"EscapedBackslash", "{O}  back\n\\{S}  back\\\\slash\n",
                 "back\\slash", 0},
        NameCase{"EscapedTagged", "{O}  back\n\\SHA256 (back\\\\slash) = {S}\n",
                 "back\\slash", 0}),
    [](const ::testing::TestParamInfo<NameCase>& param) {
      return std::string(param.param.name);
    });

// Two different digests for FILE leave nothing to check against: refused
// before the channel is looked for, as an exact name or, where none names
// FILE, as the same file name in two folders.
TEST_F(CliExpectSums, TwoDigestsForFileAreRefused) {
  const std::string a = tandry_test::sha256Hex("a");
  const std::string b = tandry_test::sha256Hex("b");
  const std::string target = file("copy.iso");
  for (const std::string& sums :
       {a + "  " + target + "\n" + b + "  " + file("./copy.iso") + "\n",
        a + "  one/copy.iso\n" + b + "  two/copy.iso\n"}) {
    writeText(file("SUMS"), sums);
    Cli run({"recv", "--expect-sha256", "@" + file("SUMS"), key_, target});
    EXPECT_EQ(run.wait(5000), 1) << sums;
    EXPECT_NE(tandry_test::joinWrapped(run.err()).find(
                  "gives different checksums for '" + target + "'"),
              std::string::npos)
        << run.err();
  }
}

#if !defined(_WIN32)
// A SUMFILE that is not a regular file is refused at once with its name:
// a FIFO would otherwise hold the command in its open, before any stop
// signal or --timeout is heard, until a writer came.
TEST_F(CliExpectSums, ASumFileThatIsNoFileIsRefusedAtOnce) {
  const std::string fifo = file("sums.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* what;
  } cases[] = {{fifo, "it is a FIFO"},
               {tmp_.path(), "it is a folder"},
               {"/dev/zero", "it is a device"}};
  for (const auto& c : cases) {
    Cli run({"recv", "--timeout", "1", "--expect-sha256", "@" + c.path, key_,
             file("copy.iso")});
    EXPECT_EQ(run.wait(10000), 1) << c.path;
    EXPECT_NE(tandry_test::joinWrapped(run.err()).find("cannot read '" +
                                                       c.path + "': " + c.what),
              std::string::npos)
        << run.err();
  }
  // A link to a list of sums is followed, as users expect.
  const std::string hex = tandry_test::sha256Hex("x");
  writeText(file("SUMS"), hex + "  a.iso\n" + hex + "  b.iso\n");
  ASSERT_EQ(::symlink(file("SUMS").c_str(), file("link").c_str()), 0);
  Cli linked(
      {"recv", "--expect-sha256", "@" + file("link"), key_, file("c.iso")});
  EXPECT_EQ(linked.wait(5000), 1);
  EXPECT_NE(linked.err().find("holds 2 checksums and none for"),
            std::string::npos)
      << linked.err();
}
#endif

}  // namespace
