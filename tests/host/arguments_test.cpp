// What a call is given: the size a descriptor announces, and misuse,
// refused before anything is made or opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <tandry_host.h>
#include <functional>
#include <string>
#include <vector>

#include "hostfixture.h"

namespace tandry_host_test {
namespace {

// What a send announces before the first byte: a file's bytes from its
// offset; nothing where the size says nothing about what a read returns.
TEST_F(HostTest, TheDescriptorSizeIsWhatASendAnnounces) {
  const std::string in = writePattern("sized", 10000);
  const std::string empty = writePattern("empty", 0);
  // The pipe outlives the loop because its case borrows fds[0]; the other cases open and close a
  // descriptor of their own.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct Case {
    const char* name;
    std::string path;  // empty: the pipe's read end
    off_t offset;
    // The expected answer: -1 means that the size is unknown, which differs from 0, where a
    // regular file has nothing left to read.
    long long size;
  };
  // The size counts from the current offset and does not go below zero: 10000 bytes read from 4000
  // leave 6000, and an offset of 20000 gives 0, not -10000.
  const Case cases[] = {
      {"a file", in, 0, 10000},
      {"a file read from part way", in, 4000, 6000},
      {"a file read past its end", in, 20000, 0},
      {"an empty file", empty, 0, 0},
      {"a file of /proc, which says 0", "/proc/self/status", 0, -1},
      {"a file of /sys, which says a page",
       "/sys/kernel/mm/transparent_hugepage/enabled", 0, -1},
      {"the null device", "/dev/null", 0, -1},
      {"a pipe", "", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = c.path.empty() ? fds[0] : ::open(c.path.c_str(), O_RDONLY);
    if (fd < 0) continue;  // a /sys without that file
    // A pipe has no offset and lseek fails on it, so both the seek and the later look at the
    // offset leave it out.
    if (!c.path.empty()) {
      ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
    }
    EXPECT_EQ(TandryDescriptorSize(fd), c.size);
    if (!c.path.empty()) {
      // The offset stays where it was.
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), c.offset);
      ::close(fd);
    }
  }
  // An invalid descriptor gets the same answer as one whose size is unknown.
  EXPECT_EQ(TandryDescriptorSize(-1), -1);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Misuse is refused before anything is made or opened.
TEST_F(HostTest, BadArgumentsAreRefused) {
  // Holds a channel under a key of its own, so that the key the cases use stays free and only the
  // object's state can cause that refusal.
  Object used;
  ASSERT_EQ(used.file->Create((key_ + "u").c_str(), 4096), 1);
  // Ten of the cases share this object in turn, so each refusal must leave it unused; otherwise a
  // later case could be refused for a used object and hide its own cause.
  Object fresh;
  // Each of these copies differs from the fixture's options only in what its case is about, so the
  // refusal has a single cause.
  TandryStreamOptions tooSmall = options_;
  tooSmall.size = 4;
  TandryStreamOptions negative = options_;
  negative.timeoutMs = -1;
  // -1 is a valid announcement, the unknown size that TandryDescriptorSize returns, so -2 is the
  // first value out of range.
  TandryStreamOptions belowUnknown = options_;
  belowUnknown.announcedSize = -2;
  TandryStreamOptions emptyWithASize = options_;
  emptyWithASize.flags = TANDRY_STREAM_EMPTY;
  emptyWithASize.announcedSize = 10;
  TandryStreamOptions negativeLargest = options_;
  negativeLargest.maxSize = -1;
  // Arguments are looked at before the stop: a stopped object's misuse is
  // told as misuse.
  Object stopped;
  TandryStreamStop(stopped.file);
  PatternSource source;
  PatternSink sink;
  // Serves as the source of sends and the target of receives; read-only is enough, since a refused
  // call transfers nothing.
  const int fd = ::open(writePattern("in", 10).c_str(), O_RDONLY);
  struct Misuse {
    const char* name;
    // Takes the result pointer as a parameter because the loop makes each call twice, with a
    // result and without one.
    std::function<int(TandryStreamResult*)> call;
  };
  const char* key = key_.c_str();
  const std::vector<Misuse> cases = {
      {"null object",
       [&](TandryStreamResult* r) {
         return TandrySendFd(nullptr, key, 4096, fd, &options_, r);
       }},
      {"used object",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(used.file, key, PatternSink::write, &sink,
                                      &options_, r);
       }},
      {"null key",
       [&](TandryStreamResult* r) {
         return TandryReceiveFd(fresh.file, nullptr, fd, &options_, r);
       }},
      {"ring of 0",
       [&](TandryStreamResult* r) {
         return TandrySendCallback(fresh.file, key, 0, PatternSource::read,
                                   &source, &options_, r);
       }},
      {"closed descriptor",
       [&](TandryStreamResult* r) {
         return TandrySendFd(fresh.file, key, 4096, -1, &options_, r);
       }},
      {"null read",
       [&](TandryStreamResult* r) {
         return TandrySendCallback(fresh.file, key, 4096, nullptr, nullptr,
                                   &options_, r);
       }},
      {"null write",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(fresh.file, key, nullptr, nullptr,
                                      &options_, r);
       }},
      {"options too small",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(fresh.file, key, PatternSink::write,
                                      &sink, &tooSmall, r);
       }},
      {"negative timeout",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(fresh.file, key, PatternSink::write,
                                      &sink, &negative, r);
       }},
      {"announced size below -1",
       [&](TandryStreamResult* r) {
         return TandrySendFd(fresh.file, key, 4096, fd, &belowUnknown, r);
       }},
      {"an empty stream with a size",
       [&](TandryStreamResult* r) {
         return TandrySendFd(fresh.file, key, 4096, fd, &emptyWithASize, r);
       }},
      {"negative largest size",
       [&](TandryStreamResult* r) {
         return TandryReceiveFd(fresh.file, key, fd, &negativeLargest, r);
       }},
      {"stopped object, null write",
       [&](TandryStreamResult* r) {
         return TandryReceiveCallback(stopped.file, key, nullptr, nullptr,
                                      &options_, r);
       }},
  };
  for (const Misuse& c : cases) {
    SCOPED_TRACE(c.name);
    TandryStreamResult result;
    // Set to a value other than the expected one, so that the check below proves that a refused
    // call still fills in the result.
    result.status = -1;
    EXPECT_EQ(c.call(&result), TANDRY_STREAM_BAD_ARGUMENTS);
    EXPECT_EQ(result.status, TANDRY_STREAM_BAD_ARGUMENTS);
    // The result may be null, and the return value alone then tells the refusal. Repeating the
    // call also shows that the first refusal changed nothing that matters to the second.
    EXPECT_EQ(c.call(nullptr), TANDRY_STREAM_BAD_ARGUMENTS);
  }
  // Checked after the loop, so it covers all 20 refused calls on this object: ten cases, twice
  // each.
  EXPECT_EQ(TandryPeerCount(fresh.file), -1) << "nothing was made or opened";
  EXPECT_EQ(TandryPeerCount(nullptr), -1);
  EXPECT_EQ(TandryStreamStop(nullptr), 0);
  ::close(fd);
}

}  // namespace
}  // namespace tandry_host_test
