// The operations under C names and the library's names for things: each C
// function reaches the operation of its name on the very object that the
// C++ class sees, refuses objects that are not the library's with the
// operation's failure value, and the status names and the version are what
// other programs may rely on.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "foundationtest.h"
#include "tandry.h"
#include "tandry_host.h"

namespace tandry_test {
namespace {

// An ITandryFile that a host made itself: the C functions must not take it
// for one of the library's, so any of its operations being called fails the
// test.
class ForeignFile : public ITandryFile {
 public:
  int Create(const char*, int) override { return called(); }
  int Open(const char*) override { return called(); }
  long long GetISOSize() override { return called(); }
  bool SetISOSize(long long) override { return called() != 0; }
  int WriteBuf(const char*, int, int) override { return called(); }
  int GetLeftSize() override { return called(); }
  int GetLeftData() override { return called(); }
  int ReadBuf(char*, int, int) override { return called(); }
  int Flush() override { return called(); }
  int Stop() override { return called(); }
  int IsStoped() override { return called(); }
  int IsEnd() override { return called(); }
#if TANDRY_ONE_DESTRUCTOR_SLOT
  void* DeletingDestructor(unsigned int) override {
    called();
    return this;
  }
#endif

 private:
  int called() {
    ADD_FAILURE() << "a C function called an operation of a foreign object";
    return 7;
  }
};

struct FailureCase {
  const char* function;
  long long failure;
  std::function<long long(ITandryFile*)> call;
};

TEST(CInterface, NullAndForeignObjectsGetTheOperationsFailureValues) {
  char buffer[8] = {};
  const FailureCase cases[] = {
      {"TandryRelease", 0, [](ITandryFile* f) { return TandryRelease(f); }},
      {"TandryCreate", 0,
       [](ITandryFile* f) { return TandryCreate(f, "tandry_c_null", 64); }},
      {"TandryOpen", 0,
       [](ITandryFile* f) { return TandryOpen(f, "tandry_c_null"); }},
      {"TandryGetISOSize", -1,
       [](ITandryFile* f) { return TandryGetISOSize(f); }},
      {"TandrySetISOSize", 0,
       [](ITandryFile* f) { return TandrySetISOSize(f, 5); }},
      {"TandryWriteBuf", -1,
       [&](ITandryFile* f) { return TandryWriteBuf(f, buffer, 4, 1); }},
      {"TandryGetLeftSize", 0,
       [](ITandryFile* f) { return TandryGetLeftSize(f); }},
      {"TandryGetLeftData", 0,
       [](ITandryFile* f) { return TandryGetLeftData(f); }},
      {"TandryReadBuf", -1,
       [&](ITandryFile* f) { return TandryReadBuf(f, buffer, 4, 1); }},
      {"TandryFlush", 0, [](ITandryFile* f) { return TandryFlush(f); }},
      {"TandryStop", 0, [](ITandryFile* f) { return TandryStop(f); }},
      {"TandryIsStoped", 0, [](ITandryFile* f) { return TandryIsStoped(f); }},
      {"TandryIsEnd", 0, [](ITandryFile* f) { return TandryIsEnd(f); }},
  };
  ForeignFile foreign;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(c.call(nullptr), c.failure) << "null object";
    EXPECT_EQ(c.call(&foreign), c.failure) << "foreign object";
  }
}

class CInterfaceChannel : public FoundationTest {};

// A producer driven through the C names and a consumer through the class:
// each function moves or reports what its own operation does, on the one
// object, so a function wired to the wrong operation shows here.
TEST_F(CInterfaceChannel, CFunctionsAndTheClassShareOneObject) {
  ITandryFile* producer = TandryCreateInstance();
  ASSERT_NE(producer, nullptr);
  Channel consumer;
  ASSERT_EQ(TandryCreate(producer, key.c_str(), 64), 1);
  ASSERT_EQ(consumer->Open(key.c_str()), 1);

  EXPECT_EQ(TandryGetISOSize(producer), -1);
  EXPECT_EQ(TandrySetISOSize(producer, 10), 1);
  EXPECT_EQ(consumer->GetISOSize(), 10);
  EXPECT_EQ(TandryGetISOSize(producer), 10);

  EXPECT_EQ(TandryWriteBuf(producer, "0123456789", 10, 0), 10);
  EXPECT_EQ(TandryGetLeftData(producer), 10);
  EXPECT_EQ(TandryGetLeftSize(producer), 54);
  // No room for all: nothing is written, as the operation answers.
  char big[60] = {};
  EXPECT_EQ(TandryWriteBuf(producer, big, 60, 0), -1);

  char got[11] = {};
  EXPECT_EQ(TandryReadBuf(consumer.get(), got, 4, 0), 4);
  EXPECT_EQ(consumer->ReadBuf(got + 4, 6, 0), 6);
  EXPECT_STREQ(got, "0123456789");
  EXPECT_EQ(TandryGetLeftData(consumer.get()), 0);

  EXPECT_EQ(TandryIsEnd(consumer.get()), 0);
  EXPECT_EQ(TandryFlush(producer), 1);
  EXPECT_EQ(consumer->IsEnd(), 1);
  EXPECT_EQ(TandryIsEnd(producer), 1);

  EXPECT_EQ(TandryIsStoped(producer), 0);
  EXPECT_EQ(TandryStop(consumer.get()), 1);
  EXPECT_EQ(TandryIsStoped(producer), 1);
  // A waiting read sees the stop mark at once.
  EXPECT_EQ(TandryReadBuf(consumer.get(), got, 1, 1), -1);

  EXPECT_EQ(TandryRelease(producer), 0);
}

// The package's host in C, as a program of its own: a stream through the
// operations' C names and one through the layer, each to a second process,
// every byte checked.
TEST_F(CInterfaceChannel, AHostInCStreamsWholeBothWays) {
  Process host(TANDRY_C_HOST, {key});
  ASSERT_TRUE(host.started());
  EXPECT_EQ(host.waitForLine("operations:", 60000), "operations: whole");
  EXPECT_EQ(host.waitForLine(TANDRY_VERSION_STRING, 60000),
            TANDRY_VERSION_STRING " ok");
  EXPECT_EQ(host.wait(60000), 0);
}

TEST(StatusNames, EveryStatusHasItsOwnStableName) {
  // Other programs match these texts, so they are pinned here one by one.
  const char* const expected[] = {
      "confirmed",     "peer-gone",       "stopped-here",   "stopped-by-peer",
      "short",         "second-receiver", "not-live",       "timeout",
      "source-failed", "sink-failed",     "channel-failed", "bad-arguments",
      "unconfirmed",   "refused-here",    "size-mismatch"};
  std::set<std::string> seen;
  for (int status = 0; status < static_cast<int>(std::size(expected));
       ++status) {
    SCOPED_TRACE(status);
    const char* name = TandryStreamStatusName(status);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, expected[status]);
    EXPECT_TRUE(seen.insert(name).second) << "a second status named " << name;
  }
  EXPECT_STREQ(TandryStreamStatusName(TANDRY_STREAM_CONFIRMED), "confirmed");
  EXPECT_STREQ(TandryStreamStatusName(TANDRY_STREAM_REFUSED_HERE),
               "refused-here");
}

TEST(StatusNames, NumbersThatNameNoStatusAreUnknown) {
  for (const int number : {-1, 15, 16, 1000, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(number);
    EXPECT_STREQ(TandryStreamStatusName(number), "unknown");
  }
}

TEST(Version, TheLoadedLibraryIsTheOneTheHeaderDescribes) {
  // The library answers with its build's version, the header with its own
  // lines (which the command's suite holds to the project's version).
  EXPECT_STREQ(TandryVersion(), TANDRY_VERSION_STRING);
}

}  // namespace
}  // namespace tandry_test
