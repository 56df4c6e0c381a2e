// recv --expect-sha256: a stream with the expected SHA-256 takes FILE's
// place; any other leaves FILE as it was, no part behind, and status 6,
// while the sender learns that the receiver did not confirm.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <string>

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

}  // namespace
