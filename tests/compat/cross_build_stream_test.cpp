// A channel between processes of two different builds of the library: a
// 32-bit and a 64-bit one, or one built with Qt 5 and one with Qt 6. The
// control record has a fixed 40-byte layout so that such processes can share
// it; this test has each pair stream to each other, both ways, and checks
// that both ends and this process read every field the same.
//
// The peers of the other builds are named when this build is configured
// (see CMakeLists.txt beside this file); this build's own peer joins them.
#include <gtest/gtest.h>

#include <QtCore/QtGlobal>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cmdblock.h"
#include "compat_peers.h"
#include "rawrecord.h"
#include "testsupport.h"

namespace {

using tandry_test::Process;

struct Build {
  std::string label;
  std::string peer;
};

// One end of a pairing, producer or consumer, with the peer of its build.
struct Pairing {
  Build producer;
  Build consumer;
};

// Names the pairing in GoogleTest's output instead of its bytes.
void PrintTo(const Pairing& pairing, std::ostream* out) {
  *out << pairing.producer.label << " -> " << pairing.consumer.label;
}

std::string thisBuildLabel() {
  return std::string(sizeof(void*) == 4 ? "32bit" : "64bit") + "_qt" +
         std::to_string(QT_VERSION_MAJOR);
}

// Every ordered pair of distinct builds among this one and the others.
std::vector<Pairing> allPairings() {
  std::vector<Build> builds;
  for (const ForeignPeer* p = kForeignPeers; p->label != nullptr; ++p)
    builds.push_back({p->label, p->path});
  if (builds.empty()) return {};
  builds.push_back({"this_" + thisBuildLabel(), tandry_test::peerProgram()});
  std::vector<Pairing> pairings;
  for (const Build& from : builds)
    for (const Build& to : builds)
      if (from.label != to.label) pairings.push_back({from, to});
  return pairings;
}

std::string testName(const testing::TestParamInfo<Pairing>& info) {
  std::string name =
      info.param.producer.label + "_to_" + info.param.consumer.label;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A ring much smaller than the stream, so that the positions wrap many
// times, and a stream length that is no multiple of either chunk size.
constexpr int kRing = 65536;
constexpr long long kStream = 1048576 + 11;
// An announced size above 4 GiB: both halves of the 64-bit field matter.
constexpr long long kAnnounced = 0x123456789LL;
constexpr std::uint32_t kPatternStart = 0x7a11d0u;
const std::string kHead = "head-bytes";  // written before the pattern

std::string expected(const std::string& op, long long value) {
  return op + "=" + std::to_string(value);
}

CmdBlock recordOf(const std::string& key) {
  CmdBlock record;
  EXPECT_TRUE(tandry_test::readRecord(key, record)) << "no record for " << key;
  return record;
}

class CrossBuildStream : public testing::TestWithParam<Pairing> {
 protected:
  tandry_test::PrivateTempDir temp_;
};

TEST_P(CrossBuildStream, StreamsAndReadsTheRecordAlike) {
  const Pairing& pairing = GetParam();
  const std::string key = tandry_test::uniqueKey("compat");
  const std::string stream = std::to_string(kStream);
  const std::string start = std::to_string(kPatternStart);

  // The producer makes the channel, announces the size and puts a few known
  // bytes in, then holds while both ends and this process look at it.
  Process producer(pairing.producer.peer, {"create",
                                           key,
                                           std::to_string(kRing),
                                           "setsize",
                                           std::to_string(kAnnounced),
                                           "writebytes",
                                           kHead,
                                           "0",
                                           "left",
                                           "data",
                                           "hold",
                                           "write",
                                           stream,
                                           "4093",
                                           "1",
                                           start,
                                           "flush",
                                           "wait-stop",
                                           "10000",
                                           "hold",
                                           "release"});
  ASSERT_TRUE(producer.started()) << pairing.producer.peer;
  EXPECT_EQ(producer.readLine(), "create=1");
  EXPECT_EQ(producer.readLine(), "setsize=1");
  EXPECT_EQ(producer.readLine(), expected("writebytes", kHead.size()));
  EXPECT_EQ(producer.readLine(), expected("left", kRing - kHead.size()));
  EXPECT_EQ(producer.readLine(), expected("data", kHead.size()));
  ASSERT_EQ(producer.readLine(), "hold");

  CmdBlock record = recordOf(key);
  EXPECT_EQ(tandry_test::describe(record),
            "endFlag=0 isoSize=4886718345 readPos=0 writePos=10 reserved=0 "
            "bufSize=65536 stopFlag=0 dataLen=10");

  // The consumer reads the same fields through its own build, takes the
  // known bytes and holds in turn.
  Process consumer(pairing.consumer.peer,
                   {"open-wait", key,
                    "10000",     "getsize",
                    "left",      "data",
                    "isend",     "isstoped",
                    "readbytes", std::to_string(kHead.size()),
                    "0",         "hold",
                    "read",      stream,
                    "8192",      "1",
                    start,       "isend",
                    "data",      "stop",
                    "hold",      "release"});
  ASSERT_TRUE(consumer.started()) << pairing.consumer.peer;
  EXPECT_EQ(consumer.readLine(), "open=1");
  EXPECT_EQ(consumer.readLine(), expected("getsize", kAnnounced));
  EXPECT_EQ(consumer.readLine(), expected("left", kRing - kHead.size()));
  EXPECT_EQ(consumer.readLine(), expected("data", kHead.size()));
  EXPECT_EQ(consumer.readLine(), "isend=0");
  EXPECT_EQ(consumer.readLine(), "isstoped=0");
  EXPECT_EQ(consumer.readLine(), "readbytes=10 " + kHead);
  ASSERT_EQ(consumer.readLine(), "hold");

  record = recordOf(key);
  EXPECT_EQ(record.readPos, 10);
  EXPECT_EQ(record.writePos, 10);
  EXPECT_EQ(record.dataLen, 0);

  // Now the stream itself, both ends waiting on each other through the
  // ring; the consumer checks every byte against the pattern.
  producer.writeLine("go");
  consumer.writeLine("go");
  EXPECT_EQ(consumer.readLine(30000), "read=" + stream + " bad=-1 last=" +
                                          std::to_string((kStream % 8192)));
  EXPECT_EQ(consumer.readLine(), "isend=1");
  EXPECT_EQ(consumer.readLine(), "data=0");
  EXPECT_EQ(consumer.readLine(), "stop=1");
  ASSERT_EQ(consumer.readLine(), "hold");

  const std::string writeResult = producer.readLine(30000);
  EXPECT_EQ(writeResult.substr(0, writeResult.find(' ')), "write=" + stream);
  EXPECT_EQ(producer.readLine(), "flush=1");
  EXPECT_EQ(producer.readLine(), "wait-stop=1");  // the consumer's stop
  // The producer holds here: its release takes the channel away, and the
  // record must still be there to be read.
  ASSERT_EQ(producer.readLine(), "hold");

  // Both ends have finished; the record tells the same story to this
  // process: the stream ended and stopped, the positions where the last
  // byte left them, nothing held.
  record = recordOf(key);
  const std::int32_t end =
      static_cast<std::int32_t>((kHead.size() + kStream) % kRing);
  EXPECT_EQ(record.endFlag, 1);
  EXPECT_EQ(record.stopFlag, 1);
  EXPECT_EQ(record.isoSize, kAnnounced);
  EXPECT_EQ(record.readPos, end);
  EXPECT_EQ(record.writePos, end);
  EXPECT_EQ(record.bufSize, kRing);
  EXPECT_EQ(record.dataLen, 0);

  producer.writeLine("go");
  EXPECT_EQ(producer.readLine(), "release=0");
  consumer.writeLine("go");
  EXPECT_EQ(consumer.readLine(), "release=0");
  EXPECT_EQ(producer.wait(), 0);
  EXPECT_EQ(consumer.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, CrossBuildStream,
                         testing::ValuesIn(allPairings()), testName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CrossBuildStream);

// Stands in for the pairings when no other build was named, so that the
// reason shows in the results instead of an empty suite.
TEST(CrossBuildPeers, OtherBuildsAreNamed) {
  if (allPairings().empty())
    GTEST_SKIP() << "no peers of other builds were configured "
                    "(TANDRY_COMPAT_PEERS; scripts/ci-compat.sh sets it)";
  for (const ForeignPeer* p = kForeignPeers; p->label != nullptr; ++p)
    EXPECT_TRUE(tandry_test::fileExists(p->path))
        << p->label << " peer missing: " << p->path;
}

}  // namespace
