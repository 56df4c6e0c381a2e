// The other end of a channel in the cross-process tests: the operations of
// tests/support/peerscript.h, and streams of the test pattern.
//
//   write TOTAL CHUNK WAIT PATTERN    stream a pattern, checking every result
//   read TOTAL CHUNK WAIT PATTERN     read and verify a pattern
//   write-random TOTAL MAXCHUNK PATTERN / read-random TOTAL MAXCHUNK PATTERN
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "peerscript.h"
#include "tandry.h"
#include "testsupport.h"

namespace {

tandry_test::PeerScript* peer = nullptr;

ITandryFile* object() { return peer->object(); }

void say(const std::string& line) { tandry_test::PeerScript::say(line); }

// Streams TOTAL pattern bytes; every call must return its count (waiting) or
// be retried (not waiting). Prints what went in and the last result.
void writeStream(long long total, int maxChunk, int wait,
                 std::uint32_t patternId, bool randomChunks) {
  std::vector<char> buffer(static_cast<std::size_t>(maxChunk));
  QRandomGenerator random(patternId);
  long long done = 0;
  int last = 0;
  while (done < total) {
    int chunk = randomChunks ? 1 + static_cast<int>(random.bounded(maxChunk))
                             : maxChunk;
    if (chunk > total - done) chunk = static_cast<int>(total - done);
    tandry_test::fillPattern(buffer.data(), done, chunk, patternId);
    last = object()->WriteBuf(buffer.data(), chunk, wait);
    if (last == chunk) {
      done += chunk;
    } else if (wait != 0 || last < 0 || object()->IsStoped() != 0) {
      if (last > 0) done += last;
      if (wait == 0 && last <= 0 && object()->IsStoped() == 0) {
        QThread::msleep(1);
        continue;
      }
      break;
    } else {
      QThread::msleep(1);
    }
  }
  say("write=" + std::to_string(done) + " last=" + std::to_string(last));
}

void readStream(long long total, int maxChunk, int wait,
                std::uint32_t patternId, bool randomChunks) {
  std::vector<char> buffer(static_cast<std::size_t>(maxChunk));
  QRandomGenerator random(patternId ^ 0x5a5a5a5au);
  long long done = 0;
  long long bad = -1;
  int last = 0;
  while (done < total) {
    int chunk = randomChunks ? 1 + static_cast<int>(random.bounded(maxChunk))
                             : maxChunk;
    if (chunk > total - done) chunk = static_cast<int>(total - done);
    last = object()->ReadBuf(buffer.data(), chunk, wait);
    if (last > 0) {
      const long long at =
          tandry_test::checkPattern(buffer.data(), done, last, patternId);
      if (at >= 0 && bad < 0) bad = at;
      done += last;
      if (last < chunk) break;  // a short read: the stream has ended
    } else if (last < 0) {
      break;
    } else if (wait == 0) {
      if (object()->IsEnd() != 0 && object()->GetLeftData() == 0) break;
      QThread::msleep(1);
    }
  }
  say("read=" + std::to_string(done) + " bad=" + std::to_string(bad) +
      " last=" + std::to_string(last));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tandry_test::PeerScript script;
  peer = &script;
  using Args = tandry_test::PeerScript::Args;
  auto num = [](const std::string& text) {
    return tandry_test::PeerScript::number(text);
  };
  for (const char* name : {"write", "read"}) {
    const bool w = std::string(name) == "write";
    script.add(name, 4, [w, num](const Args& a) {
      (w ? writeStream : readStream)(num(a[0]), int(num(a[1])), int(num(a[2])),
                                     std::uint32_t(num(a[3])), false);
    });
  }
  for (const char* name : {"write-random", "read-random"}) {
    const bool w = std::string(name) == "write-random";
    script.add(name, 3, [w, num](const Args& a) {
      (w ? writeStream : readStream)(num(a[0]), int(num(a[1])), 1,
                                     std::uint32_t(num(a[2])), true);
    });
  }
  return script.run(argc, argv);
}
