// The command line as a user meets it: every usage error ends with status 1
// and a message that names the fault, a bad FILE with status 5, and the
// progress display appears only on a terminal or when forced.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "cli/endingtable.h"
#include "clirun.h"
#include "tandry.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

// A row prints as its name in failures and in the test's listing.
void PrintTo(const UsageCase& row, std::ostream* out) { *out << row.name; }

class CliUsage : public ::testing::TestWithParam<UsageCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
};

TEST_P(CliUsage, FailsWithStatus1AndSaysWhy) {
  const UsageCase& c = GetParam();
  Cli run(c.args);
  EXPECT_EQ(run.wait(5000), 1);
  EXPECT_NE(run.err().find(c.message), std::string::npos) << run.err();
  EXPECT_NE(run.err().find("--help"), std::string::npos) << run.err();
  EXPECT_EQ(run.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"copy", "k"}, "unknown command 'copy'"},
        UsageCase{"OptionBeforeCommand", {"--ring", "1M"}, "unknown option"},
        UsageCase{"UnknownOption",
                  {"send", "--fast", "k", "f"},
                  "tandry: unknown option '--fast'"},
        UsageCase{"UnknownOptionWithValue",
                  {"send", "--fast=yes", "k", "f"},
                  "tandry: unknown option '--fast'"},
        UsageCase{"UnknownSingleDashWord",
                  {"recv", "-bogus", "k"},
                  "tandry: unknown option '-bogus'"},
        UsageCase{"OptionOfAnotherCommand",
                  {"recv", "--ring", "1M", "k"},
                  "'--ring' is an option of send and demo, not of recv"},
        UsageCase{"ShortOptionOfAnotherCommand",
                  {"recv", "-s", "5M", "k"},
                  "'-s' is an option of send and demo, not of recv"},
        UsageCase{"ListTakesNoTransferOptions",
                  {"list", "--timeout", "1"},
                  "'--timeout' is an option of send, recv and demo"},
        UsageCase{"MissingValue",
                  {"send", "k", "f", "--ring"},
                  "missing value after '--ring'"},
        UsageCase{"SendWithoutFile", {"send", "k"}, "needs a KEY and a FILE"},
        UsageCase{"RecvWithoutKey", {"recv"}, "recv needs a KEY"},
        UsageCase{"TooManyArguments",
                  {"recv", "k", "f", "g"},
                  "unexpected argument 'g'"},
        UsageCase{
            "DemoTakesNoArguments", {"demo", "x"}, "unexpected argument 'x'"},
        UsageCase{"EmptyKey", {"send", "", "f"}, "KEY must not be empty"},
        UsageCase{"UnknownSuffix",
                  {"send", "--ring", "64X", "k", "f"},
                  "unknown size suffix 'X'"},
        UsageCase{"KiloOfEitherUnit",
                  {"send", "--chunk", "1KB", "k", "f"},
                  "'1KB' could mean either unit: write kB for powers of "
                  "1000 or KiB"},
        UsageCase{"MegaOfEitherUnit",
                  {"send", "-s1mb", "k", "f"},
                  "'1mb' could mean either unit: write MB"},
        UsageCase{"DecimalOverflows",
                  {"send", "--size", "9223372036854776kB", "k", "-"},
                  "too large a size"},
        UsageCase{"AttachedValueIsChecked",
                  {"send", "-s64X", "k", "f"},
                  "--size: '64X' has the unknown size suffix 'X'"},
        UsageCase{"BundleWithAnUnknownLetter",
                  {"send", "-qz", "k", "f"},
                  "unknown option '-qz'"},
        UsageCase{"BundleEndsWantingAValue",
                  {"send", "k", "f", "-qs"},
                  "missing value after '-s'"},
        UsageCase{"NotANumber",
                  {"send", "--size", "lots", "k", "-"},
                  "'lots' is not a size"},
        UsageCase{"ShortSizeIsSize",
                  {"send", "-s", "lots", "k", "-"},
                  "'lots' is not a size"},
        UsageCase{"FractionNeedsASuffix",
                  {"send", "--size", "1.5", "k", "-"},
                  "'1.5' is not a whole number of bytes"},
        UsageCase{"RateLimitIsForSendOnly",
                  {"recv", "--rate-limit", "1M", "k"},
                  "'--rate-limit' is an option of send, not of recv"},
        UsageCase{"RateLimitOfNothing",
                  {"send", "--rate-limit", "0", "k", "-"},
                  "--rate-limit must be at least 1 byte a second"},
        UsageCase{"ExpectIsForRecvOnly",
                  {"send", "--expect-sha256", "00", "k", "-"},
                  "'--expect-sha256' is an option of recv, not of send"},
        UsageCase{"ExpectNotADigest",
                  {"recv", "--expect-sha256", "abc", "k", "f"},
                  "'abc' is not a SHA-256"},
        UsageCase{"ExpectFromMissingFile",
                  {"recv", "--expect-sha256", "@no-such-sums", "k", "f"},
                  "cannot read 'no-such-sums'"},
        UsageCase{"JsonWhereStandardOutputIsTheStream",
                  {"recv", "--json", "k", "-"},
                  "--json prints on standard output"},
        UsageCase{"RingBelowOneByte",
                  {"send", "--ring", "0", "k", "f"},
                  "--ring must be at least 1 byte"},
        UsageCase{"RingAboveInt",
                  {"send", "--ring", "2G", "k", "f"},
                  "--ring 2G is too large"},
        UsageCase{"ChunkAboveInt",
                  {"recv", "--chunk", "2147483648", "k"},
                  "--chunk 2147483648 is too large"},
        UsageCase{"SizeOverflows",
                  {"send", "--size", "99999999999999999T", "k", "-"},
                  "too large a size"},
        UsageCase{"BadTimeout",
                  {"recv", "--timeout", "soon", "k"},
                  "--timeout: 'soon'"},
        UsageCase{"ZeroTimeout", {"recv", "--timeout", "0", "k"}, "above 0"},
        UsageCase{"BadWaitMode",
                  {"recv", "--wait-mode", "spin", "k"},
                  "'spin' is neither 'library' nor 'poll'"},
        UsageCase{"QuietAndProgress",
                  {"recv", "-q", "--progress", "k"},
                  "--quiet and --progress exclude each other"}),
    [](const ::testing::TestParamInfo<UsageCase>& param) {
      return std::string(param.param.name);
    });

TEST(CliHelp, ListsTheCommandsOptionsAndExitStatuses) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"},
                                             {"send", "--help"},
                                             {"recv", "-h"},
                                             {"demo", "--help"}}) {
    Cli run(args);
    EXPECT_EQ(run.wait(5000), 0);
    const std::string& text = run.out();
    EXPECT_EQ(text.rfind("Usage: tandry ", 0), 0u) << text;
    for (const char* status :
         {"  0  done", "  1  bad usage", "  2  the channel", "  3  stopped",
          "  4  the stream ended short", "  5  an I/O error",
          "  6  recv --expect-sha256", "TMPDIR"}) {
      EXPECT_NE(text.find(status), std::string::npos) << args[0] << status;
    }
  }
  Cli general({"--help"});
  EXPECT_EQ(general.wait(5000), 0);
  EXPECT_NE(general.out().find("-V, --version"), std::string::npos)
      << general.out();
  for (const char* option : {"--version", "-V"}) {
    Cli version({option});
    EXPECT_EQ(version.wait(5000), 0);
    EXPECT_EQ(version.out().rfind("tandry 1.", 0), 0u) << version.out();
  }
  EXPECT_NE(general.out().find("  list "), std::string::npos);
  Cli recvHelp({"recv", "--help"});
  EXPECT_EQ(recvHelp.wait(5000), 0);
  EXPECT_NE(recvHelp.out().find("-f, --force"), std::string::npos);
  EXPECT_NE(recvHelp.out().find("--expect-sha256 <HEX>"), std::string::npos);
  EXPECT_NE(recvHelp.out().find("--json"), std::string::npos);
  // recv refuses --ring: its help does not offer one.
  EXPECT_EQ(recvHelp.out().find("--ring"), std::string::npos) << recvHelp.out();
  Cli listHelp({"list", "--help"});
  EXPECT_EQ(listHelp.wait(5000), 0);
  EXPECT_EQ(listHelp.out().rfind("Usage: tandry list [options]", 0), 0u)
      << listHelp.out();
  Cli sendHelp({"send", "--help"});
  EXPECT_EQ(sendHelp.wait(5000), 0);
  EXPECT_NE(sendHelp.out().find("-s, --size <SIZE>"), std::string::npos)
      << sendHelp.out();
}

// The statuses a text lists: the numbers that `pattern` captures.
std::set<std::string> statusesIn(const std::string& text, const char* pattern) {
  std::set<std::string> found;
  const std::regex status(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), status), end;
       it != end; ++it)
    found.insert((*it)[1].str());
  return found;
}

// The exit statuses that the endings of `sides` end with.
std::set<std::string> statusesOfEndings(std::set<tool::Side> sides) {
  std::size_t count = 0;
  const tool::EndingRow* rows = tool::endingRows(&count);
  std::set<std::string> used;
  for (std::size_t i = 0; i < count; ++i) {
    if (sides.count(rows[i].side) == 0) continue;
    if (rows[i].exitStatus == tool::kExitOfTheSide) continue;
    used.insert(std::to_string(rows[i].exitStatus));
  }
  return used;
}

// The table is looked up by position, and by a side's library status: each
// row sits at its ending's place, and no two rows of a side claim one
// status, which would leave the second unreachable.
TEST(CliEndings, EachRowHasItsPlaceAndItsOwnStatus) {
  std::size_t count = 0;
  const tool::EndingRow* rows = tool::endingRows(&count);
  std::set<std::pair<int, int>> claimed;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(std::size_t(rows[i].ending), i) << "row " << i;
    if (rows[i].libraryStatus == tool::kNoLibraryStatus) continue;
    EXPECT_TRUE(
        claimed.insert({int(rows[i].side), rows[i].libraryStatus}).second)
        << "row " << i << " claims a status that an earlier row has";
  }
  EXPECT_EQ(&tool::endingRow(tool::Ending::DemoSideFailed), &rows[count - 1]);
}

// Every option that a command's --help lists is in the manual page too, in
// the page's own spelling (\- for each dash); and --help and the manual page
// list exactly the exit statuses that the command's endings use.
TEST(CliHelp, ManualPageHasWhatHelpLists) {
  const std::string page = tandry_test::readFile(TANDRY_MANUAL_PAGE);
  ASSERT_FALSE(page.empty());
  const std::size_t statusSection = page.find(".SH EXIT STATUS");
  ASSERT_NE(statusSection, std::string::npos);
  const std::string pageStatuses = page.substr(
      statusSection, page.find(".SH ", statusSection + 1) - statusSection);
  const std::set<std::string> used =
      statusesOfEndings({tool::Side::Any, tool::Side::Send, tool::Side::Recv,
                         tool::Side::List, tool::Side::Demo});
  ASSERT_EQ(used.size(), 7u);
  EXPECT_EQ(statusesIn(pageStatuses, "\\n\\.B ([0-9]+)\\n"), used);
  const std::regex option("--([a-z0-9-]+)");
  for (const char* command : {"send", "recv", "list", "demo"}) {
    Cli help({command, "--help"});
    ASSERT_EQ(help.wait(5000), 0);
    const std::string text = help.out();
    for (std::sregex_iterator it(text.begin(), text.end(), option), end;
         it != end; ++it) {
      std::string spelled;
      for (const char c : it->str())
        spelled += c == '-' ? "\\-" : std::string(1, c);
      EXPECT_NE(page.find(spelled), std::string::npos)
          << command << " " << it->str() << " is not in the manual page";
    }
    if (std::string(command) == "list") {
      // list's help says its statuses in words: "0 listed ...; 1 bad
      // usage; 2 the temporary folder ...".
      const std::string said = text.substr(text.find("Exit status: "));
      for (const std::string& status : statusesOfEndings({tool::Side::List}))
        EXPECT_NE(said.find(" " + status + " "), std::string::npos)
            << "list --help does not name its exit status " << status;
      continue;
    }
    EXPECT_EQ(statusesIn(text, "\\n  ([0-9])  "), used)
        << command << " --help lists other exit statuses than its endings use";
  }
}

// The "MAJOR.MINOR.PATCH" in `text` as numbers that compare in order.
std::vector<int> versionNumbers(const std::string& text) {
  std::smatch parts;
  if (!std::regex_match(text, parts,
                        std::regex("([0-9]+)\\.([0-9]+)\\.([0-9]+)")))
    return {};
  return {std::stoi(parts[1]), std::stoi(parts[2]), std::stoi(parts[3])};
}

// One version everywhere: the public header states it and the build reads
// it from there; the command's, the installed manual page's and the Debian
// package's newest entry follow it, and no symbol of the package is newer.
TEST(CliVersion, IsTheSameInEveryPlaceThatStatesIt) {
  const std::string version = TANDRY_PROJECT_VERSION;
  EXPECT_EQ(std::string(TANDRY_VERSION_STRING), version);
  EXPECT_EQ(TANDRY_VERSION, (TANDRY_VERSION_MAJOR << 16) |
                                (TANDRY_VERSION_MINOR << 8) |
                                TANDRY_VERSION_PATCH);
  EXPECT_EQ(std::to_string(TANDRY_VERSION_MAJOR) + "." +
                std::to_string(TANDRY_VERSION_MINOR) + "." +
                std::to_string(TANDRY_VERSION_PATCH),
            version);
  Cli run({"--version"});
  EXPECT_EQ(run.wait(5000), 0);
  const std::string said = run.out();
  EXPECT_EQ(said.substr(0, said.find_first_of("\r\n")), "tandry " + version);
  const std::string page = tandry_test::readFile(TANDRY_VERSIONED_MANUAL_PAGE);
  EXPECT_EQ(page.rfind(".TH TANDRY 1 ", 0), 0u);
  EXPECT_NE(page.substr(0, page.find('\n')).find("\"tandry " + version + "\""),
            std::string::npos)
      << page.substr(0, page.find('\n'));
  // The rest of the installed page is the tree's page.
  const std::string tree = tandry_test::readFile(TANDRY_MANUAL_PAGE);
  EXPECT_EQ(page.substr(page.find('\n')), tree.substr(tree.find('\n')));
  // The newest entry comes first: "tandry (1.0.0) unstable; ...", with a
  // Debian revision after a dash when there is one.
  const std::string changelog = tandry_test::readFile(TANDRY_CHANGELOG);
  std::smatch entry;
  ASSERT_TRUE(std::regex_search(changelog, entry,
                                std::regex("^tandry \\(([^)-]+)[^)]*\\)")))
      << changelog.substr(0, 80);
  EXPECT_EQ(entry[1].str(), version);
  // Each symbol names the version that brought it: " NAME@Base 1.2.0".
  const std::string symbols = tandry_test::readFile(TANDRY_SYMBOLS_FILE);
  const std::regex symbol("\n \\S.* ([0-9]+\\.[0-9]+\\.[0-9]+)(?=\n|$)");
  int named = 0;
  for (std::sregex_iterator it(symbols.begin(), symbols.end(), symbol), end;
       it != end; ++it, ++named)
    EXPECT_LE(versionNumbers((*it)[1]), versionNumbers(version))
        << "a symbol newer than the header's version:" << it->str(0);
  EXPECT_GT(named, 20) << "no symbols read from " << TANDRY_SYMBOLS_FILE;
}

struct FileCase {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the private folder
  const char* message;
};

// A row prints as its name in failures and in the test's listing.
void PrintTo(const FileCase& row, std::ostream* out) { *out << row.name; }

class CliFileError : public ::testing::TestWithParam<FileCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
};

// A FILE that cannot be read or written ends with status 5 before any
// channel is made, so no other process is left waiting.
TEST_P(CliFileError, FailsWithStatus5) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args) {
    if (!arg.empty() && arg[0] == '@') arg = tmp_.path() + arg.substr(1);
  }
  Cli run(args);
  EXPECT_EQ(run.wait(5000), 5);
  EXPECT_NE(tandry_test::joinWrapped(run.err()).find(GetParam().message),
            std::string::npos)
      << run.err();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFileError,
    ::testing::Values(
        FileCase{
            "SendMissingFile", {"send", "k", "@/none.iso"}, "no such file"},
        FileCase{"SendFolder", {"send", "k", "@"}, "a folder, not a file"},
        FileCase{"RecvIntoFolder", {"recv", "k", "@"}, "a folder, not a file"},
        FileCase{"RecvIntoMissingFolder",
                 {"recv", "k", "@/no/such/copy"},
                 "cannot write"}),
    [](const ::testing::TestParamInfo<FileCase>& param) {
      return std::string(param.param.name);
    });

#if !defined(_WIN32)
// The part cannot be made beneath something that is not a folder: the
// system's reason is given, not left out.
TEST(CliFileReason, RecvBeneathADeviceSaysWhy) {
  Cli run({"recv", "k", "/dev/null/copy"});
  EXPECT_EQ(run.wait(5000), 5);
  EXPECT_NE(tandry_test::joinWrapped(run.err()).find(
                "Cannot create '/dev/null/copy.part': Not a "
                "directory."),
            std::string::npos)
      << run.err();
}
#endif

class CliProgress : public ::testing::TestWithParam<bool> {
 protected:
  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("cliprogress");
};

// Standard error is a pipe here: no progress unless --progress forces it,
// and never any of it on standard output, which carries the data.
TEST_P(CliProgress, OnlyOnStandardErrorAndOnlyWhenForced) {
  const bool forced = GetParam();
  const std::string image = tmp_.path() + "/image";
  tandry_test::writePatternFile(image, 1024 * 1024, 8);
  std::vector<std::string> sendArgs = {"send", key_, image};
  std::vector<std::string> recvArgs = {"recv", key_, "-"};
  if (forced) {
    sendArgs.insert(sendArgs.begin() + 1, "--progress");
    recvArgs.insert(recvArgs.begin() + 1, "--progress");
  }
  Cli sender(sendArgs);
  Cli receiver(recvArgs);
  ASSERT_EQ(receiver.wait(), 0) << receiver.err();
  ASSERT_EQ(sender.wait(), 0) << sender.err();
  EXPECT_TRUE(receiver.out() == tandry_test::readFile(image));
  if (!forced) {
    EXPECT_EQ(sender.err(), "");
    EXPECT_EQ(receiver.err(), "");
    return;
  }
  // The count in both forms, as dd gives it.
  EXPECT_NE(sender.err().find("\rsent 1048576 bytes (1.00 MiB) in "),
            std::string::npos)
      << sender.err();
  EXPECT_NE(receiver.err().find("\rreceived 1048576 bytes (1.00 MiB) in "),
            std::string::npos)
      << receiver.err();
  // The rate follows the time; the summary ends the line, so that what
  // follows starts on a fresh one.
  EXPECT_NE(receiver.err().find(" s, "), std::string::npos) << receiver.err();
  EXPECT_EQ(sender.err().back(), '\n');
  EXPECT_EQ(receiver.err().back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(Cases, CliProgress, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Forced" : "NotATerminal";
                         });

}  // namespace
