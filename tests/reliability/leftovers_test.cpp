// Hundreds of channels of killed producers, whose key files went with their
// temporary folder's clean-up, leave System V objects that nobody holds at
// keys that new key files take again: ftok keeps 16 bits of an inode, and a
// file system hands the freed inodes out anew. None of them may make a new
// channel fail. The population lives in an IPC namespace of the test's own,
// so that the machine's objects are neither counted nor touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace tandry_test {
namespace {

std::string quoted(const std::string& word) { return "'" + word + "'"; }

TEST(Leftovers, OfKilledChannelsNeverMakeANewChannelFail) {
  const std::string why = whyNoPosixProcesses();
  if (!why.empty()) GTEST_SKIP() << why;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for an IPC namespace";
  if (Process("unshare", {"--ipc", "true"}).wait() != 0)
    GTEST_SKIP() << "cannot make an IPC namespace of its own here";
  PrivateTempDir tmp;
  const std::string peer = quoted(peerProgram());
  const std::string dir = quoted(tmp.path());
  constexpr int kBatch = 250;
  constexpr int kBatches = 4;
  constexpr int kKilled = kBatch * kBatches;
  constexpr int kRounds = 100;
  // kill_made PREFIX COUNT [show]: producers of COUNT channels at once,
  // killed once each has made its channel or failed to. Batches of them
  // lose their key files, as a temporary folder that was cleaned up; then,
  // round after round, two keys get a channel each, whose producers are
  // killed too; at the end two channels of those keys are used whole.
  const std::string script =
      "cd " + dir + " || exit 90; export TMPDIR=" + dir +
      "; kill_made() { pids=''; i=0; while [ $i -lt $2 ]; do " + peer +
      " create $1$i 4096 sleep 600000 > made$i & pids=\"$pids $!\";"
      " i=$((i+1)); done; n=0; while [ $n -lt $2 ]; do sleep 0.01;"
      " n=$(cat made* | grep -c create=); done; kill -9 $pids; wait;"
      " [ -n \"$3\" ] && cat made*; rm -f made*; };"
      " b=0; while [ $b -lt " +
      std::to_string(kBatches) + " ]; do kill_made old$b. " +
      std::to_string(kBatch) +
      "; rm -f qipc_*; b=$((b+1)); done;"
      " echo leftovers=$(ipcs -m | grep -c '^0x');"
      " r=0; while [ $r -lt " +
      std::to_string(kRounds) +
      " ]; do kill_made key 2 show; r=$((r+1)); done;"
      " for k in key0 key1; do " +
      peer +
      " create $k 65536 writebytes abc 0 readbytes 3 0 release & done;"
      " wait; echo done";
  Process run("unshare", {"--ipc", "sh", "-c", script});
  const std::string leftovers = run.readLine(120000);
  ASSERT_EQ(leftovers.rfind("leftovers=", 0), 0u) << leftovers;
  EXPECT_GE(std::stoi(leftovers.substr(10)), kKilled);
  int created = 0;
  int read = 0;
  std::vector<std::string> other;
  for (;;) {
    const std::string line = run.readLine(60000);
    if (line == "done" || line == "<eof>" || line == "<timeout>") break;
    if (line == "create=1")
      ++created;
    else if (line == "readbytes=3 abc")
      ++read;
    else if (line != "writebytes=3" && line != "release=0" && line != "hold")
      other.push_back(line);
  }
  EXPECT_EQ(run.wait(60000), 0);
  EXPECT_EQ(created, 2 * kRounds + 2);
  EXPECT_EQ(read, 2);
  EXPECT_EQ(other, std::vector<std::string>{});
}

}  // namespace
}  // namespace tandry_test
