// The stream's size: no count but the announced one is ever confirmed, the
// options' zeros are their defaults (and a host of the earlier struct keeps
// what it asked for), and a receiver's largest size refuses a longer
// stream before its first byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <tandry_host.h>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "hostfixture.h"

namespace tandry_host_test {
namespace {

// A confirm hook that counts its calls: a host that renames its file into
// place there never does so for a stream that is not confirmed.
struct CountingHook {
  int calls = 0;
  static int confirm(void* self) {
    ++static_cast<CountingHook*>(self)->calls;
    return 1;
  }
};

struct MismatchCase {
  const char* name;
  std::vector<std::string> producer;  // the peer program's script
};

class SizeMismatchTest : public HostTest,
                         public ::testing::WithParamInterface<MismatchCase> {};

// A producer of the twelve operations whose stream is not its announced
// size: the receiver into a file ends SIZE_MISMATCH, never calls its
// confirm hook, and leaves the announced size unconfirmed in the record.
TEST_P(SizeMismatchTest, NothingIsConfirmed) {
  std::vector<std::string> script = {"create", key_, "65536"};
  for (const std::string& step : GetParam().producer) script.push_back(step);
  for (const char* step : {"flush", "hold", "getsize"}) script.push_back(step);
  Process producer(tandry_test::peerProgram(), script);
  ASSERT_EQ(producer.readLine(), "create=1");
  CountingHook hook;
  options_.confirm = CountingHook::confirm;
  options_.context = &hook;
  Object object;
  const int fd =
      ::open(file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveFd(object.file, key_.c_str(), fd, &options_, &result),
            TANDRY_STREAM_SIZE_MISMATCH);
  ::close(fd);
  EXPECT_EQ(hook.calls, 0);
  EXPECT_EQ(result.announced, 1000);
  EXPECT_EQ(producer.waitForLine("hold"), "hold");
  producer.writeLine("");
  EXPECT_EQ(producer.waitForLine("getsize="), "getsize=1000");
  EXPECT_EQ(producer.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Producers, SizeMismatchTest,
    ::testing::Values(
        // 3 MiB go out first, then a size below what came.
        MismatchCase{
            "SizeAnnouncedLateBelowTheBytes",
            {"write", "3145728", "65536", "1", "7", "setsize", "1000"}},
        // The same, the size coming once the receiver has taken every
        // byte, so that the pass that brings it moves none.
        MismatchCase{"SizeAnnouncedBelowTheBytesAfterTheyWereTaken",
                     {"write", "3145728", "65536", "1", "7", "drain-wait",
                      "10000", "setsize", "1000"}},
        // The size first, then more bytes than it.
        MismatchCase{"MoreBytesThanTheSizeAnnouncedFirst",
                     {"setsize", "1000", "write", "3000", "3000", "1", "7"}}),
    [](const ::testing::TestParamInfo<MismatchCase>& param) {
      return std::string(param.param.name);
    });

// Another process of the user stores a smaller size into the record while
// the stream is under way: the receiver ends SIZE_MISMATCH and the sender
// is never confirmed.
TEST_F(HostTest, ASizeChangedMidStreamIsNeverConfirmed) {
  const long long size = 3 * 1024 * 1024;
  Process sender(peerProgram(),
                 {"send-file", key_, "65536", writePattern("in", size)});
  struct Meddling {
    PatternSink sink;
    std::string key;
    bool done = false;
    static int write(void* self, const char* data, int count) {
      auto* m = static_cast<Meddling*>(self);
      if (!m->done) {
        m->done = true;
        Process other(tandry_test::peerProgram(),
                      {"open", m->key, "setsize", "1000", "release"});
        other.wait();
      }
      return PatternSink::write(&m->sink, data, count);
    }
  } meddling;
  meddling.key = key_;
  CountingHook hook;
  options_.confirm = CountingHook::confirm;
  options_.context = &hook;
  Object object;
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), Meddling::write,
                                  &meddling, &options_, &result),
            TANDRY_STREAM_SIZE_MISMATCH);
  EXPECT_EQ(hook.calls, 0);
  EXPECT_EQ(result.announced, size);
  EXPECT_LT(meddling.sink.done, size);
  const std::string line = sender.waitForLine("status=");
  EXPECT_NE(line.substr(0, 9), "status=0 ") << line;
  EXPECT_EQ(sender.wait(), 0);
}

// Where each field of the options ends, from the first byte of the struct.
const unsigned kEarlierStructSize = offsetof(TandryStreamOptions, maxSize);
const unsigned kUpToFlags = offsetof(TandryStreamOptions, timeoutMs);
const unsigned kPartOfTheSize =
    offsetof(TandryStreamOptions, announcedSize) + 4;

struct OptionsCase {
  const char* name;
  std::function<void(TandryStreamOptions&)> fill;  // on a zero-filled struct
  long long sent;
};

void PrintTo(const OptionsCase& row, std::ostream* out) { *out << row.name; }

class OptionsTest : public HostTest,
                    public ::testing::WithParamInterface<OptionsCase> {};

// A sender's options as hosts of each struct size fill them: zeros are the
// defaults (the file's own size), a host of the earlier struct that wrote 0
// announces an empty stream as it did, and a new one asks for that with
// the flag. The receiver confirms what was announced.
TEST_P(OptionsTest, AnnounceWhatTheHostAskedFor) {
  const long long size = 100000;
  Process receiver(peerProgram(), {"recv-pattern", key_});
  ASSERT_EQ(receiver.readLine(), "started");
  TandryStreamOptions options;
  std::memset(&options, 0, sizeof options);
  GetParam().fill(options);
  Object object;
  const int fd = ::open(writePattern("in", size).c_str(), O_RDONLY);
  TandryStreamResult result;
  EXPECT_EQ(
      TandrySendFd(object.file, key_.c_str(), 65536, fd, &options, &result),
      TANDRY_STREAM_CONFIRMED);
  ::close(fd);
  EXPECT_EQ(result.bytes, GetParam().sent);
  EXPECT_EQ(result.announced, GetParam().sent);
  EXPECT_EQ(receiver.waitForLine("status="),
            statusLine(TANDRY_STREAM_CONFIRMED, GetParam().sent) + " bad=-1");
}

INSTANTIATE_TEST_SUITE_P(
    StructSizes, OptionsTest,
    ::testing::Values(
        OptionsCase{"ZeroFilled",
                    [](TandryStreamOptions& o) { o.size = sizeof o; }, 100000},
        OptionsCase{"ZeroFilledAskingForAnEmptyStream",
                    [](TandryStreamOptions& o) {
                      o.size = sizeof o;
                      o.flags = TANDRY_STREAM_EMPTY;
                    },
                    0},
        OptionsCase{"EarlierStructWithSizeZero",
                    [](TandryStreamOptions& o) { o.size = kEarlierStructSize; },
                    0},
        OptionsCase{"EarlierStructWithTheSourcesSize",
                    [](TandryStreamOptions& o) {
                      o.size = kEarlierStructSize;
                      o.announcedSize = -1;
                    },
                    100000},
        OptionsCase{"UpToTheFlags",
                    [](TandryStreamOptions& o) { o.size = kUpToFlags; },
                    100000},
        // A field that the size covers only in part is not taken.
        OptionsCase{"SizeFieldCutInTwo",
                    [](TandryStreamOptions& o) {
                      o.size = kPartOfTheSize;
                      o.announcedSize = 0;
                    },
                    100000}),
    [](const ::testing::TestParamInfo<OptionsCase>& param) {
      return std::string(param.param.name);
    });

struct LimitCase {
  const char* name;
  bool sizeFirst;  // a file's size goes out first; a callback's at the end
  long long maxSize;
  int receiverEnds;
  long long mostInTheSink;
};

void PrintTo(const LimitCase& row, std::ostream* out) { *out << row.name; }

class LargestSizeTest : public HostTest,
                        public ::testing::WithParamInterface<LimitCase> {};

// A receiver's largest size: a stream announced above it is refused before
// its first byte, one whose size comes at its end once more than that
// came, and one of exactly that size is confirmed.
TEST_P(LargestSizeTest, BoundsTheStream) {
  const LimitCase& c = GetParam();
  const long long size = 300000;
  Process sender(peerProgram(),
                 c.sizeFirst
                     ? std::vector<std::string>{"send-file", key_, "65536",
                                                writePattern("in", size)}
                     : std::vector<std::string>{"send-pattern", key_, "65536",
                                                std::to_string(size)});
  options_.maxSize = c.maxSize;
  Object object;
  PatternSink sink;
  TandryStreamResult result;
  EXPECT_EQ(TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result),
            c.receiverEnds);
  EXPECT_LE(sink.done, c.mostInTheSink);
  EXPECT_EQ(sink.bad, -1);
  const std::string line = sender.waitForLine("status=");
  EXPECT_EQ(line.substr(0, 9) == "status=0 ",
            c.receiverEnds == TANDRY_STREAM_CONFIRMED)
      << line;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LargestSizeTest,
    ::testing::Values(LimitCase{"AnnouncedAboveIt", true, 299999,
                                TANDRY_STREAM_REFUSED_HERE, 0},
                      LimitCase{"SizeAtTheEndAboveIt", false, 100000,
                                TANDRY_STREAM_REFUSED_HERE, 100000},
                      LimitCase{"ExactlyIt", true, 300000,
                                TANDRY_STREAM_CONFIRMED, 300000},
                      LimitCase{"SizeAtTheEndExactlyIt", false, 300000,
                                TANDRY_STREAM_CONFIRMED, 300000}),
    [](const ::testing::TestParamInfo<LimitCase>& param) {
      return std::string(param.param.name);
    });

// The defaults never reach past the struct that a host passes: a host built
// against the earlier headers calls the plain function with a struct that
// ends before `maxSize`, and one built now passes its size through the
// macro. A byte past each end shows a write beyond it.
TEST(OptionsDefaults, NeverWritePastTheHostsStruct) {
  constexpr unsigned char kGuard = 0xA5;
  struct Case {
    const char* name;
    unsigned given;  // the size the call is told; 0: the earlier function
    unsigned written;
  };
  const Case cases[] = {
      {"EarlierHost", 0, kEarlierStructSize},
      {"ThisHost", unsigned(sizeof(TandryStreamOptions)),
       unsigned(sizeof(TandryStreamOptions))},
      {"UpToFlags", kUpToFlags, kUpToFlags},
      {"LargerThanTheLibrarys", unsigned(sizeof(TandryStreamOptions)) + 16,
       unsigned(sizeof(TandryStreamOptions))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> bytes(sizeof(TandryStreamOptions) + 32, kGuard);
    auto* options = reinterpret_cast<TandryStreamOptions*>(bytes.data());
    if (c.given == 0)
      (TandryStreamDefaults)(options);
    else
      TandryStreamDefaultsSized(options, c.given);
    EXPECT_EQ(options->size, c.written);
    for (std::size_t at = c.written; at < bytes.size(); ++at) {
      ASSERT_EQ(bytes[at], kGuard) << "written at byte " << at;
    }
    if (c.written > offsetof(TandryStreamOptions, announcedSize)) {
      EXPECT_EQ(options->announcedSize, -1);
    }
  }
}

}  // namespace
}  // namespace tandry_host_test
