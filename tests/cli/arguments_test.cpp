// Sizes and options as people write them: dd's decimal and binary
// suffixes, a short option's value attached to it, short flags bundled and
// --option=value, each read as the same command line written out in full.
// What a size came to is seen in what the receiver got.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "clirun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

constexpr std::int64_t kFileBytes = 1200000;

struct SizeCase {
  const char* name;
  std::vector<std::string> options;  // between "send" and KEY FILE
  std::int64_t bytes;                // what the receiver gets
};

void PrintTo(const SizeCase& row, std::ostream* out) { *out << row.name; }

class CliSizes : public ::testing::TestWithParam<SizeCase> {
 protected:
  tandry_test::PrivateTempDir tmp_;
};

TEST_P(CliSizes, SendsAsManyBytesAsTheSizeSays) {
  const SizeCase& c = GetParam();
  const std::string image = tmp_.path() + "/image.iso";
  const std::string copy = tmp_.path() + "/copy.iso";
  tandry_test::writePatternFile(image, kFileBytes, 9);
  const std::string key = tandry_test::uniqueKey("clisizes");
  std::vector<std::string> args = {"send"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.insert(args.end(), {key, image});
  Cli sender(args);
  Cli receiver({"recv", "-q", key, copy});
  EXPECT_EQ(receiver.wait(15000), 0) << receiver.err();
  EXPECT_EQ(sender.wait(15000), 0) << sender.err();
  EXPECT_EQ(tandry_test::fileSize(copy), c.bytes);
  EXPECT_EQ(tandry_test::readFile(copy),
            tandry_test::readFile(image).substr(0, std::size_t(c.bytes)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSizes,
    ::testing::Values(
        SizeCase{"DecimalKilo", {"--size", "10kB"}, 10000},
        SizeCase{"DecimalMega", {"--size", "1MB"}, 1000000},
        SizeCase{"DecimalFraction", {"--size", "1.5kB"}, 1500},
        SizeCase{"BinaryLetter", {"--size", "10K"}, 10240},
        SizeCase{"BinaryNamed", {"--size", "1MiB"}, 1048576},
        SizeCase{"Bytes", {"--size", "512B"}, 512},
        SizeCase{"ValueAttachedToShort", {"-s10kB"}, 10000},
        SizeCase{"ValueAfterEquals", {"--size=2KiB"}, 2048},
        SizeCase{"ShortFlagsBundledWithValue", {"-qfs1MB"}, 1000000},
        SizeCase{"ShortFlagsBundled", {"-qf", "-s", "3K"}, 3072},
        // A single-dash word that names a long option is that option.
        SizeCase{"SingleDashLongOption", {"-chunk", "4096", "-s7K"}, 7168}),
    [](const ::testing::TestParamInfo<SizeCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
