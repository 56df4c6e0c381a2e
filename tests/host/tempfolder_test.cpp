// A temporary folder that is missing, or that is not a folder, holds no
// channel and never will: either side of the layer ends at once with the
// system's reason, rather than at its timeout.
#include <gtest/gtest.h>

#include <QtCore/QByteArray>
#include <QtCore/QtGlobal>
#include <cerrno>
#include <fstream>

#include "hostfixture.h"

namespace tandry_host_test {
namespace {

struct FolderCase {
  const char* name;
  bool sending;
  bool aFile;  // TMPDIR names a plain file instead of nothing
  unsigned int error;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class TemporaryFolderTest : public HostTest,
                            public ::testing::WithParamInterface<FolderCase> {
 protected:
  void TearDown() override { qputenv("TMPDIR", temp_.path().c_str()); }
};

TEST_P(TemporaryFolderTest, EndsTheCallAtOnceWithTheReason) {
  const FolderCase& c = GetParam();
  const std::string folder = file("gone");
  if (c.aFile) std::ofstream(folder) << "not a folder";
  qputenv("TMPDIR", QByteArray::fromStdString(folder));
  Object object;
  PatternSource source;
  source.total = 10;
  PatternSink sink;
  TandryStreamResult result;
  const auto start = Clock::now();
  const int status =
      c.sending
          ? TandrySendCallback(object.file, key_.c_str(), 4096,
                               PatternSource::read, &source, &options_, &result)
          : TandryReceiveCallback(object.file, key_.c_str(), PatternSink::write,
                                  &sink, &options_, &result);
  EXPECT_EQ(status, TANDRY_STREAM_CHANNEL_FAILED);
  EXPECT_EQ(result.systemError, c.error);
  // The timeout is 20 s; a look or two takes milliseconds.
  EXPECT_LT(msSince(start), 5000);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, TemporaryFolderTest,
    ::testing::Values(FolderCase{"SenderMissing", true, false, ENOENT},
                      FolderCase{"ReceiverMissing", false, false, ENOENT},
                      FolderCase{"SenderNotAFolder", true, true, ENOTDIR},
                      FolderCase{"ReceiverNotAFolder", false, true, ENOTDIR}),
    [](const ::testing::TestParamInfo<FolderCase>& p) {
      return std::string(p.param.name);
    });

}  // namespace
}  // namespace tandry_host_test
