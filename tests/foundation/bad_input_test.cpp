// Input a host should not give, and keys that look odd but are ordinary:
// each gets its defined answer, and nothing crashes or is left behind.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundationtest.h"
#include "rawrecord.h"
#include "sysvipc.h"
#include "tandry_host.h"

#if !defined(_WIN32)
#include <csignal>
#endif

namespace tandry_test {
namespace {

class BadInput : public FoundationTest {};

TEST_F(BadInput, CapacityBelowOneMakesNoSegment) {
  for (const int capacity : {0, -1, INT_MIN}) {
    SCOPED_TRACE(capacity);
    const Names before = reports();
    Channel producer;
    EXPECT_EQ(producer->Create(key.c_str(), capacity), 0);
    Names expected = before;
    expected.push_back("TandryFileImp::Create");
    EXPECT_EQ(reports(), expected);
    if (tandry_test::systemVAvailable()) {
      EXPECT_EQ(tandry_test::segmentAttachCount(key), -1);
      EXPECT_EQ(tandry_test::segmentAttachCount(cmdKey), -1);
    }
    // It never had a channel, so its release writes no Flush report.
    EXPECT_EQ(producer.release(), 0);
    EXPECT_EQ(reports(), expected);
  }
  // Nothing of the failed attempts stands in the way of a real channel.
  Channel producer;
  EXPECT_EQ(producer->Create(key.c_str(), 4096), 1);
}

TEST_F(BadInput, EmptyAndNullKeysFailCreateWithAReportAndOpenSilently) {
  const char* const keys[] = {"", nullptr};
  for (const char* bad : keys) {
    SCOPED_TRACE(bad == nullptr ? "null key" : "empty key");
    const Names before = reports();
    Channel producer;
    EXPECT_EQ(producer->Create(bad, 4096), 0);
    Channel consumer;
    EXPECT_EQ(consumer->Open(bad), 0);
    EXPECT_EQ(producer.release(), 0);
    EXPECT_EQ(consumer.release(), 0);
    Names expected = before;
    expected.push_back("TandryFileImp::Create");
    EXPECT_EQ(reports(), expected);
  }
}

TEST_F(BadInput, KeysWithSeparatorsSpacesAndHighBytesAreOrdinaryKeys) {
  // Qt names a segment by the key's letters and a hash of the whole key,
  // so keys that share their letters must still be different channels.
  const std::vector<std::string> tails = {
      "a/b",          "a b",
      "ab",           "../up/../and/down",
      "tab\there",    "caf\xc3\xa9",
      "caf\xc3\xa8",  "disc \xf0\x9f\x92\xbf",
      "\xef\xbf\xbd", "trailing space "};
  std::vector<std::unique_ptr<Channel>> producers;
  for (std::size_t i = 0; i < tails.size(); ++i) {
    SCOPED_TRACE(tails[i]);
    const std::string name = key + tails[i];
    producers.push_back(std::make_unique<Channel>());
    ASSERT_EQ((*producers.back())->Create(name.c_str(), 64), 1);
    ASSERT_TRUE((*producers.back())->SetISOSize(static_cast<long long>(i)));
  }
  for (std::size_t i = 0; i < tails.size(); ++i) {
    SCOPED_TRACE(tails[i]);
    const std::string name = key + tails[i];
    Channel consumer;
    ASSERT_EQ(consumer->Open(name.c_str()), 1);
    EXPECT_EQ(consumer->GetISOSize(), static_cast<long long>(i));
    EXPECT_EQ(consumer->GetLeftSize(), 64);
  }
  EXPECT_EQ(reports(), Names{});
}

// Qt names a key's objects after the key as text: bytes that are not UTF-8
// would turn into one replacement character whatever they were, so that
// "k\xff" and "k\xfe" could meet on one channel. Such keys are refused by
// both calls, with a report (EILSEQ where the code is errno), and make no
// file; a valid U+FFFD above is an ordinary key.
TEST_F(BadInput, KeysThatAreNotUtf8AreRefusedWithAReport) {
  const std::vector<std::string> tails = {"\xff",
                                          "\xfe",
                                          "\x80",
                                          "caf\xe9",
                                          "cut \xc3",
                                          "cut \xe2\x82",
                                          "\xc0\xaf",
                                          "\xe0\x80\xaf",
                                          "\xed\xa0\x80",
                                          "\xf4\x90\x80\x80",
                                          "\xf8\x88\x80\x80\x80"};
  for (const std::string& tail : tails) {
    const std::string name = key + tail;
    SCOPED_TRACE(::testing::PrintToString(tail));
    Names expected = reports();
    Channel producer;
    EXPECT_EQ(producer->Create(name.c_str(), 64), 0);
    expected.push_back("TandryFileImp::Create");
    EXPECT_EQ(reports(), expected);
    Channel consumer;
    EXPECT_EQ(consumer->Open(name.c_str()), 0);
    expected.push_back("TandryFileImp::Open");
    EXPECT_EQ(reports(), expected);
  }
#if !defined(_WIN32)
  bool wellFormed = true;
  const std::vector<Report> all = readReports(tmp.firstLog(), wellFormed);
  ASSERT_FALSE(all.empty());
  char eilseq[9];
  std::snprintf(eilseq, sizeof eilseq, "%08x", unsigned(EILSEQ));
  EXPECT_EQ(all.back().code, eilseq);
#endif
  const QStringList left =
      QDir(QString::fromStdString(tmp.path()))
          .entryList({QStringLiteral("qipc_*"), QStringLiteral("tandry_*")});
  EXPECT_EQ(left, QStringList());
}

TEST_F(BadInput, KeyWithSlashesWorksAcrossProcesses) {
  const std::string name = key + "/dir with space/x";
  Channel producer;
  ASSERT_EQ(producer->Create(name.c_str(), 64), 1);
  ASSERT_TRUE(producer->SetISOSize(4242));
  auto consumer = peer({"open", name, "getsize"});
  EXPECT_EQ(consumer->readLine(), "open=1");
  EXPECT_EQ(consumer->readLine(), "getsize=4242");
  EXPECT_EQ(consumer->wait(), 0);
}

TEST_F(BadInput, VeryLongKeysWorkOrFailCleanly) {
  // Qt puts the key's letters into a file name, so a long run of letters
  // may exceed what the file system allows; digits do not count.
  const std::vector<std::string> tails = {
      std::string(200, 'k'), std::string(300, 'k'), std::string(5000, '7'),
      std::string(100000, 'z')};
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail.size());
    const std::string name = key + tail;
    const Names before = reports();
    Channel producer;
    const int created = producer->Create(name.c_str(), 64);
    Channel consumer;
    const int opened = consumer->Open(name.c_str());
    Names expected = before;
    if (created == 1) {
      EXPECT_EQ(opened, 1);
      EXPECT_TRUE(producer->SetISOSize(99));
      EXPECT_EQ(consumer->GetISOSize(), 99);
    } else {
      EXPECT_EQ(created, 0);
      EXPECT_EQ(opened, 0);
      expected.push_back("TandryFileImp::Create");
    }
    EXPECT_EQ(reports(), expected);
    EXPECT_EQ(consumer.release(), 0);
    EXPECT_EQ(producer.release(), 0);
    if (tandry_test::systemVAvailable()) {
      EXPECT_EQ(tandry_test::segmentAttachCount(name), -1);
    }
  }
}

TEST_F(BadInput, KeyLettersSayWhetherTheKeyIsTooLong) {
  // Only a-z and A-Z count; digits, punctuation and the bytes of other
  // characters are free, however many.
  EXPECT_EQ(TandryKeyLetters(nullptr), -1);
  EXPECT_EQ(TandryKeyLetters(""), 0);
  EXPECT_EQ(TandryKeyLetters("aZ-9_/.\xc3\xa9 b"), 3);
  const int used = TandryKeyLetters(key.c_str());
  ASSERT_GT(used, 0);
  ASSERT_LT(used, TandryMaxKeyLength());
  const std::string free(5000, '7');
  const std::string atLimit =
      key + std::string(TandryMaxKeyLength() - used, 'k') + free;
  ASSERT_EQ(TandryKeyLetters(atLimit.c_str()), TandryMaxKeyLength());
  const std::string pastLimit = atLimit + "k";

  Channel fits;
  EXPECT_EQ(fits->Create(atLimit.c_str(), 64), 1);
  Channel tooLong;
  EXPECT_EQ(tooLong->Create(pastLimit.c_str(), 64), 0);
  EXPECT_EQ(reports(), Names{"TandryFileImp::Create"});
}

TEST_F(BadInput, NextCreateReleasesTheSegmentsOfAKilledProcess) {
#if defined(_WIN32)
  GTEST_SKIP() << "SIGKILL and segments that outlive a process are POSIX";
#else
  auto killed = peer({"create", key, "4096", "setsize", "99", "stop", "hold"});
  ASSERT_EQ(killed->readLine(), "create=1");
  ASSERT_EQ(killed->readLine(), "setsize=1");
  ASSERT_EQ(killed->readLine(), "stop=1");
  ASSERT_EQ(killed->readLine(), "hold");
  killed->kill(SIGKILL);
  EXPECT_EQ(killed->wait(), 128 + SIGKILL);
  // Left behind with nobody attached, its record still stopped.
  ASSERT_EQ(tandry_test::segmentAttachCount(key), 0);
  ASSERT_EQ(tandry_test::segmentAttachCount(cmdKey), 0);

  Channel producer;
  ASSERT_EQ(producer->Create(key.c_str(), 4096), 1);
  EXPECT_EQ(tandry_test::segmentAttachCount(key), 1);
  EXPECT_EQ(producer->IsStoped(), 0);
  EXPECT_EQ(producer->GetISOSize(), -1);

  // And a stream passes through the new channel.
  const int total = 200000;
  const int chunk = 1000;
  const std::uint32_t start = 7;
  auto consumer = peer({"open-wait", key, "5000", "read", std::to_string(total),
                        std::to_string(chunk), "1", std::to_string(start)});
  ASSERT_EQ(consumer->readLine(), "open=1");
  std::vector<char> buffer(chunk);
  for (int done = 0; done < total; done += chunk) {
    tandry_test::fillPattern(buffer.data(), done, chunk, start);
    ASSERT_EQ(producer->WriteBuf(buffer.data(), chunk, 1), chunk);
  }
  EXPECT_EQ(producer->Flush(), 1);
  EXPECT_EQ(consumer->readLine(), "read=" + std::to_string(total) +
                                      " bad=-1 last=" + std::to_string(chunk));
  EXPECT_EQ(consumer->wait(), 0);
  EXPECT_EQ(reports(), Names{});
#endif
}

}  // namespace
}  // namespace tandry_test
