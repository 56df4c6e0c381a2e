// Keys are text. The command's arguments reach it decoded, every byte that
// is not UTF-8 a replacement character, so `send $'k\xff'` and
// `recv $'k\xfe'` would meet on one channel: both are refused at once with
// status 1, before any channel or file is made. Keys that are UTF-8, a
// replacement character written as one included, are ordinary keys.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <ostream>
#include <regex>
#include <string>

#include "clirun.h"
#include "testsupport.h"

namespace {

using tandry_test::Cli;

// Runs `tandry "$3" KEY "$4"...`, KEY being "$1" followed by the bytes
// that printf makes of "$2".
constexpr const char* kRawKeyScript =
    "k=$1$(printf \"$2\"); c=$3; shift 3; exec \"$0\" \"$c\" \"$k\" \"$@\"";

class CliKeyText : public ::testing::Test {
 protected:
  QStringList keyFiles() const {
    return QDir(QString::fromStdString(tmp_.path()))
        .entryList({QStringLiteral("qipc_*")}, QDir::Files | QDir::System);
  }
  std::string file(const std::string& name) const {
    return tmp_.path() + "/" + name;
  }

  tandry_test::PrivateTempDir tmp_;
  const std::string key_ = tandry_test::uniqueKey("keytext");
};

TEST_F(CliKeyText, BytesThatAreNotUtf8AreRefusedOnBothSides) {
#if defined(_WIN32)
  GTEST_SKIP() << "arguments are UTF-16 there";
#else
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 5000, 7);
  // Lone high bytes, a cut sequence, an overlong slash, a surrogate.
  for (const std::string tail : {"\\377", "\\376", "caf\\351", "\\303",
                                 "\\300\\257", "\\355\\240\\200"}) {
    SCOPED_TRACE(tail);
    Cli sender(kRawKeyScript, {key_, tail, "send", image});
    Cli receiver(kRawKeyScript, {key_, tail, "recv"});
    EXPECT_EQ(sender.wait(5000), 1) << sender.err();
    EXPECT_EQ(receiver.wait(5000), 1) << receiver.err();
    for (Cli* side : {&sender, &receiver})
      EXPECT_NE(side->err().find("the key is not valid UTF-8"),
                std::string::npos)
          << side->err();
    EXPECT_EQ(keyFiles(), QStringList());
  }
#endif
}

TEST_F(CliKeyText, Utf8KeysCarryAStream) {
  const std::string image = file("image");
  tandry_test::writePatternFile(image, 70000, 8);
  for (const std::string tail :
       {"caf\xc3\xa9", "\xef\xbf\xbd", "\xf0\x9f\x92\xbf"}) {
    SCOPED_TRACE(tail);
    const std::string key = key_ + tail;
    const std::string copy = file("copy");
    Cli sender({"send", key, image});
    Cli receiver({"recv", key, copy});
    EXPECT_EQ(receiver.wait(10000), 0) << receiver.err();
    EXPECT_EQ(sender.wait(10000), 0) << sender.err();
    EXPECT_EQ(tandry_test::readFile(copy), tandry_test::readFile(image));
  }
}

// A key is told as typed, also one that holds what looks like a message's
// placeholder: the figures that follow it in the message stay in their
// own places.
TEST_F(CliKeyText, AKeyWithAPercentSignIsToldAsTyped) {
  for (const std::string tail : {"%1", "%2x", "%"}) {
    SCOPED_TRACE(tail);
    const std::string key = key_ + tail;
    Cli receiver({"recv", "--timeout", "0.3", key, file("copy")});
    EXPECT_EQ(receiver.wait(10000), 2) << receiver.err();
    // The message as one line, unwrapped (\r\n on Windows).
    const std::string said =
        std::regex_replace(receiver.err(), std::regex("\r?\n  "), " ");
    EXPECT_NE(said.find("no channel '" + key + "' appeared within 0.3 s"),
              std::string::npos)
        << receiver.err();
  }
}

}  // namespace
