// The unlocked variants of the room and held-bytes queries, for a caller
// that holds the ring lock, reached here on the implementation itself:
// nothing in the library calls them, so only these tests hold them to their
// results and reports.
#include <gtest/gtest.h>

#include <climits>

#include "logreports.h"
#include "logseam.h"
#include "rawrecord.h"
#include "tandryfileimp.h"

namespace tandry_test {
namespace {

class NotLockVariants : public LogSeamTest {};

TEST_F(NotLockVariants, ReportAMissingRecord) {
  TandryFileImp fresh;
  EXPECT_EQ(fresh.GetLeftSizeNotLock(), 0);
  EXPECT_EQ(fresh.GetLeftDataNotLock(), 0);
  EXPECT_EQ(reportNames(firstLog()),
            (std::vector<std::string>{"TandryFileImp::GetLeftSizeNotLock",
                                      "TandryFileImp::GetLeftDataNotLock"}));
}

TEST_F(NotLockVariants, DamagedRecordGivesAWrongRoomWithoutOverflow) {
  const std::string key = tandry_test::uniqueKey("notlock");
  TandryFileImp channel;
  ASSERT_EQ(channel.Create(key.c_str(), 4096), 1);
  EXPECT_EQ(channel.GetLeftSizeNotLock(), 4096);
  EXPECT_EQ(channel.GetLeftDataNotLock(), 0);

  const struct {
    std::int32_t bufSize;
    std::int32_t dataLen;
    int room;
  } cases[] = {{INT_MIN, 1, INT_MAX}, {INT_MAX, -1, INT_MIN}, {100, 40, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bufSize) + " - " + std::to_string(c.dataLen));
    ASSERT_TRUE(tandry_test::writeCounts(key, c.bufSize, c.dataLen));
    EXPECT_EQ(channel.GetLeftSizeNotLock(), c.room);
    EXPECT_EQ(channel.GetLeftDataNotLock(), c.dataLen);
  }
}

}  // namespace
}  // namespace tandry_test
