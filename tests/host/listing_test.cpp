// TandryListChannels and TandryRemoveLeftover as a host calls them: each
// channel through the callback with its record, the leftover of a killed
// sender removed, and what the sized structs let a host of an older
// header see.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <tandry_host.h>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "testsupport.h"

namespace tandry_host_test {
namespace {

struct Seen {
  unsigned int size = 0;
  unsigned int flags = 0;
  bool hasKey = false;
  std::string key;
  std::string letters;
  long long announced = 0;
  long long held = 0;
  long long ring = 0;
  int attached = 0;
  long long creator = 0;
};

struct Collector {
  std::vector<Seen> seen;
  int stopAfter = -1;  // ends the listing after this many; -1: never

  static int take(void* context, const TandryChannelInfo* info) {
    auto* self = static_cast<Collector*>(context);
    Seen one;
    one.size = info->size;
    one.flags = info->flags;
    one.hasKey = info->key != nullptr;
    if (one.hasKey) one.key = info->key;
    one.letters = info->letters;
    one.announced = info->announced;
    one.held = info->held;
    one.ring = info->ring;
    one.attached = info->attached;
    one.creator = info->creator;
    self->seen.push_back(one);
    return int(self->seen.size()) != self->stopAfter;
  }

  const Seen* find(const std::string& key) const {
    for (const Seen& one : seen) {
      if (one.key == key) return &one;
    }
    return nullptr;
  }
};

Collector listNow() {
  Collector all;
  const int passed = TandryListChannels(Collector::take, &all);
  EXPECT_EQ(passed, int(all.seen.size()));
  return all;
}

struct Object {
  ITandryFile* file = ITandryFile::CreateInstance();
  ~Object() { file->Release(); }
};

class HostListing : public ::testing::Test {
 protected:
  tandry_test::PrivateTempDir tmp_;
};

// Two channels of this process: each comes whole, with its own record, in
// the order of the keys; a callback that says 0 ends the listing there.
TEST_F(HostListing, GivesEachChannelWithItsRecord) {
  const std::string first = tandry_test::uniqueKey("hostlist") + "-1 é";
  const std::string second = tandry_test::uniqueKey("hostlist") + "-2";
  Object a;
  Object b;
  ASSERT_EQ(a.file->Create(first.c_str(), 4096), 1);
  ASSERT_EQ(b.file->Create(second.c_str(), 8192), 1);
  ASSERT_TRUE(a.file->SetISOSize(12345));
  ASSERT_EQ(a.file->WriteBuf("abc", 3, 0), 3);
  ASSERT_EQ(b.file->Stop(), 1);

  const Collector all = listNow();
  ASSERT_EQ(all.seen.size(), 2u);
  EXPECT_EQ(all.seen[0].key, first);
  const Seen* one = all.find(first);
  const Seen* two = all.find(second);
  ASSERT_TRUE(one != nullptr && two != nullptr);
  EXPECT_EQ(one->size, sizeof(TandryChannelInfo));
  EXPECT_EQ(one->letters, "tandrytesthostlist");
  EXPECT_EQ(one->flags, 0u);
  EXPECT_EQ(one->announced, 12345);
  EXPECT_EQ(one->held, 3);
  EXPECT_EQ(one->ring, 4096);
  EXPECT_EQ(one->attached, 1);
  EXPECT_EQ(one->creator, ::getpid());
  EXPECT_EQ(two->flags, unsigned(TANDRY_CHANNEL_STOPPED));
  EXPECT_EQ(two->announced, -1);
  EXPECT_EQ(two->ring, 8192);

  Collector firstOnly;
  firstOnly.stopAfter = 1;
  EXPECT_EQ(TandryListChannels(Collector::take, &firstOnly), 1);
  EXPECT_EQ(firstOnly.seen.size(), 1u);
  EXPECT_EQ(TandryListChannels(nullptr, nullptr), -1);
}

// A sender killed mid-stream leaves its channel: listed as a leftover, and
// removed whole, while a live channel is refused. A host whose struct ends
// early gets only what it has room for.
TEST_F(HostListing, RemovesTheLeftoverOfAKilledSender) {
  const std::string key = tandry_test::uniqueKey("hostlist");
  const int ring = 64 * 1024;
  tandry_test::Process sender(
      tandry_test::peerProgram(),
      {"send-stall", key, std::to_string(ring), std::to_string(4 * ring)});
  ASSERT_EQ(sender.readLine(), "started");
  const Seen* live = nullptr;
  Collector all;
  for (int look = 0; look < 500 && live == nullptr; ++look) {
    all = listNow();
    live = all.find(key);
    if (live == nullptr)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(live != nullptr) << "the sender's channel is not listed";
  EXPECT_EQ(live->flags & TANDRY_CHANNEL_LEFTOVER, 0u);
  EXPECT_EQ(TandryRemoveLeftover(key.c_str(), nullptr), TANDRY_REMOVE_LIVE);
  sender.kill(SIGKILL);
  EXPECT_EQ(sender.wait(), 128 + SIGKILL);

  all = listNow();
  const Seen* leftover = all.find(key);
  ASSERT_TRUE(leftover != nullptr) << "the leftover is not listed";
  EXPECT_EQ(leftover->flags & TANDRY_CHANNEL_LEFTOVER,
            unsigned(TANDRY_CHANNEL_LEFTOVER));
  EXPECT_EQ(leftover->attached, 0);
  EXPECT_EQ(leftover->ring, ring);

  // An older host's struct: room up to segmentBytes, then bytes of its own.
  struct {
    TandryRemoved removed;
    unsigned char after[sizeof(TandryRemoved)];
  } host;
  std::memset(&host, 0xab, sizeof host);
  const unsigned int room = offsetof(TandryRemoved, semaphores);
  host.removed.size = room;
  EXPECT_EQ(TandryRemoveLeftover(key.c_str(), &host.removed),
            TANDRY_REMOVE_DONE);
  EXPECT_EQ(host.removed.size, room);
  EXPECT_EQ(host.removed.segments, 2);
  EXPECT_EQ(host.removed.segmentBytes, ring + 40);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&host);
  for (std::size_t i = room; i < sizeof host; ++i)
    ASSERT_EQ(bytes[i], 0xab) << "written past the host's struct at " << i;
  EXPECT_EQ(listNow().find(key), nullptr);

  TandryRemoved again;
  again.size = sizeof again;
  EXPECT_EQ(TandryRemoveLeftover(key.c_str(), &again), TANDRY_REMOVE_NOT_FOUND);
  EXPECT_EQ(again.segments + again.semaphores + again.files, 0);
}

TEST_F(HostListing, RemoveRefusesBadArguments) {
  const std::string tooLong(std::size_t(TandryMaxKeyLength()) + 1, 'k');
  TandryRemoved tooSmall;
  tooSmall.size = 0;
  const struct {
    const char* what;
    const char* key;
    TandryRemoved* removed;
  } cases[] = {
      {"null key", nullptr, nullptr},
      {"empty key", "", nullptr},
      {"not UTF-8", "k\xff", nullptr},
      {"too many letters", tooLong.c_str(), nullptr},
      {"struct of size 0", "somekey", &tooSmall},
  };
  for (const auto& given : cases) {
    SCOPED_TRACE(given.what);
    EXPECT_EQ(TandryRemoveLeftover(given.key, given.removed),
              TANDRY_REMOVE_BAD_ARGUMENTS);
  }
  EXPECT_EQ(tooSmall.size, 0u);
}

}  // namespace
}  // namespace tandry_host_test
