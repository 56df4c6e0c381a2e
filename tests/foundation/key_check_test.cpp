// The one check of a key, which Create, Open and the command share: which
// bytes are text, which characters count against the length, and where the
// length ends.
#include <gtest/gtest.h>

#include <string>

#include "keycheck.h"

namespace {

using tandry::KeyFault;

struct KeyCase {
  const char* name;
  std::string key;
  KeyFault fault;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeyCheck : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyCheck, FindsTheFaultOfTheKey) {
  EXPECT_EQ(tandry::keyFault(GetParam().key.c_str()), GetParam().fault);
}

const std::string kMostLetters(tandry::kMaxKeyLetters, 'k');

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyCheck,
    ::testing::Values(
        KeyCase{"Plain", "disc-image_01", KeyFault::None},
        KeyCase{"TwoAndFourByteCharacters", "cl\xc3\xa9-\xf0\x9f\x92\xbf",
                KeyFault::None},
        KeyCase{"MostLetters", kMostLetters, KeyFault::None},
        KeyCase{"OneLetterTooMany", kMostLetters + "k", KeyFault::TooLong},
        // Digits, punctuation and the bytes of other characters are free.
        KeyCase{"OtherCharactersAreFree",
                kMostLetters + std::string(300, '7') + "\xc3\xa9",
                KeyFault::None},
        KeyCase{"ByteThatStartsNothing", "k\xff", KeyFault::NotText},
        KeyCase{"LoneFollowingByte", "k\x80", KeyFault::NotText},
        KeyCase{"CutShort", "k\xc3", KeyFault::NotText},
        KeyCase{"OverlongSlash", "k\xc0\xaf", KeyFault::NotText},
        KeyCase{"OverlongThreeBytes", "k\xe0\x80\xaf", KeyFault::NotText},
        KeyCase{"Surrogate", "k\xed\xa0\x80", KeyFault::NotText},
        KeyCase{"BeyondTheLastCodePoint", "k\xf4\x90\x80\x80",
                KeyFault::NotText},
        // Not text outweighs too long: it is the fault the host can mend.
        KeyCase{"NotTextAndTooLong", kMostLetters + "k\xff",
                KeyFault::NotText}),
    [](const ::testing::TestParamInfo<KeyCase>& p) {
      return std::string(p.param.name);
    });

TEST(KeyLetters, CountsTheAsciiLettersOnly) {
  EXPECT_EQ(tandry::keyLetters("aZ-09_\xc3\xa9z"), 3);
  EXPECT_EQ(tandry::keyLetters(""), 0);
  EXPECT_EQ(tandry::keyLetters(nullptr), 0);
}

}  // namespace
