// The peer's streams of the test pattern (see peeroperations.h).
#include <QtCore/QCryptographicHash>
#include <QtCore/QElapsedTimer>
#include <QtCore/QRandomGenerator>
#include <QtCore/QThread>
#include <cstdint>
#include <string>
#include <vector>

#include "hashbytes.h"
#include "peeroperations.h"
#include "peerscript.h"
#include "tandry.h"
#include "testsupport.h"

namespace tandry_test {

namespace {

struct StreamPlan {
  long long total = 0;
  int chunk = 1;  // the size of every call, or the largest random one
  int wait = 1;
  std::uint32_t pattern = 0;
  bool randomChunks = false;
  long long stopAt = -1;  // readers: stop the channel after so many bytes
};

StreamPlan planOf(const PeerScript::Args& a, bool randomChunks) {
  StreamPlan plan;
  plan.total = PeerScript::number(a[0]);
  plan.chunk = static_cast<int>(PeerScript::number(a[1]));
  plan.wait = static_cast<int>(PeerScript::number(a[2]));
  plan.pattern = static_cast<std::uint32_t>(PeerScript::number(a[3]));
  plan.randomChunks = randomChunks;
  return plan;
}

int nextChunk(QRandomGenerator& random, const StreamPlan& plan,
              long long left) {
  const int chunk = plan.randomChunks
                        ? 1 + static_cast<int>(random.bounded(plan.chunk))
                        : plan.chunk;
  return chunk > left ? static_cast<int>(left) : chunk;
}

void writeStream(ITandryFile* channel, const StreamPlan& plan) {
  std::vector<char> buffer(static_cast<std::size_t>(plan.chunk));
  QRandomGenerator random(plan.pattern);
  long long done = 0;
  int last = 0;
  bool announced = false;
  while (done < plan.total) {
    const int chunk = nextChunk(random, plan, plan.total - done);
    fillPattern(buffer.data(), done, chunk, plan.pattern);
    for (;;) {
      last = channel->WriteBuf(buffer.data(), chunk, plan.wait);
      if (last == chunk || plan.wait != 0 || channel->IsStoped() != 0) break;
      QThread::msleep(1);
    }
    if (last != chunk) {
      if (last > 0) done += last;
      break;
    }
    done += chunk;
    if (plan.randomChunks && !announced) PeerScript::say("writing");
    announced = true;
  }
  PeerScript::say("write=" + std::to_string(done) +
                  " last=" + std::to_string(last));
}

void readStream(ITandryFile* channel, const StreamPlan& plan) {
  std::vector<char> buffer(static_cast<std::size_t>(plan.chunk));
  QRandomGenerator random(plan.pattern ^ 0x2545f491u);
  long long done = 0;
  long long bad = -1;
  int last = 0;
  bool announced = false;
  while (done < plan.total) {
    if (plan.stopAt >= 0 && done >= plan.stopAt) {
      channel->Stop();
      break;
    }
    const int chunk = nextChunk(random, plan, plan.total - done);
    for (;;) {
      last = channel->ReadBuf(buffer.data(), chunk, plan.wait);
      if (last != 0 || plan.wait != 0) break;
      if (channel->IsStoped() != 0) break;
      if (channel->IsEnd() != 0 && channel->GetLeftData() == 0) break;
      QThread::msleep(1);
    }
    if (last <= 0) break;
    const long long at = checkPattern(buffer.data(), done, last, plan.pattern);
    if (at >= 0 && bad < 0) bad = at;
    done += last;
    if (plan.randomChunks && !announced) PeerScript::say("reading");
    announced = true;
    if (last < chunk) break;  // a short read: the stream has ended
  }
  PeerScript::say("read=" + std::to_string(done) + " bad=" +
                  std::to_string(bad) + " last=" + std::to_string(last));
}

// Reads the whole announced image with waiting and says how many bytes
// arrived and their SHA-256, for the test to compare with what it wrote.
void readAndHash(ITandryFile* channel, int maxRequest,
                 std::uint32_t sizesStart) {
  QRandomGenerator random(sizesStart);
  const long long size = channel->GetISOSize();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  std::vector<char> buffer(static_cast<std::size_t>(maxRequest));
  long long done = 0;
  int last = 0;
  while (done < size) {
    // Requests are not cut to what is left: the last one may ask for more
    // and then comes back short once the end mark is set.
    const int ask = 1 + static_cast<int>(random.bounded(maxRequest));
    last = channel->ReadBuf(buffer.data(), ask, 1);
    if (last < 0) break;
    addBytes(hash, buffer.data(), last);
    done += last;
    if (last < ask) break;
  }
  PeerScript::say("consumed=" + std::to_string(done) + " isosize=" +
                  std::to_string(size) + " last=" + std::to_string(last) +
                  " sha256=" + hash.result().toHex().toStdString());
}

// Fills and empties the whole ring without pause, so that almost all of the
// process's time is spent in a copy under the ring lock.
void copyLoop(ITandryFile* channel) {
  const int ring = channel->GetLeftSize() + channel->GetLeftData();
  std::vector<char> buffer(static_cast<std::size_t>(ring > 0 ? ring : 1), 'c');
  PeerScript::say("looping ring=" + std::to_string(ring));
  if (ring <= 0) return;
  for (;;) {
    const int room = channel->GetLeftSize();
    if (room > 0) channel->WriteBuf(buffer.data(), room, 0);
    const int held = channel->GetLeftData();
    if (held > 0) channel->ReadBuf(buffer.data(), held, 0);
  }
}

}  // namespace

void addStreamOperations(PeerScript& script) {
  using Args = PeerScript::Args;
  PeerScript* s = &script;
  for (const bool randomChunks : {false, true}) {
    script.add(randomChunks ? "write-random" : "write", 4,
               [s, randomChunks](const Args& a) {
                 writeStream(s->object(), planOf(a, randomChunks));
               });
  }
  script.add("read", 4,
             [s](const Args& a) { readStream(s->object(), planOf(a, false)); });
  script.add("read-random", 5, [s](const Args& a) {
    StreamPlan plan = planOf(a, true);
    plan.stopAt = PeerScript::number(a[4]);
    readStream(s->object(), plan);
  });
  script.add("read-hash", 2, [s](const Args& a) {
    const int maxRequest = static_cast<int>(PeerScript::number(a[0]));
    readAndHash(s->object(), maxRequest > 0 ? maxRequest : 1,
                static_cast<std::uint32_t>(PeerScript::number(a[1])));
  });
  // A producer stays until its consumer has taken everything, so that its
  // release cannot end the channel under a consumer still opening.
  script.add("drain-wait", 1, [s](const Args& a) {
    QElapsedTimer timer;
    timer.start();
    ITandryFile* channel = s->object();
    while (channel->GetLeftData() > 0 && channel->IsStoped() == 0 &&
           timer.elapsed() < PeerScript::number(a[0]))
      QThread::msleep(2);
    PeerScript::say("drained=" + std::to_string(channel->GetLeftData() == 0));
  });
  script.add("copy-loop", 0, [s](const Args&) { copyLoop(s->object()); });
}

}  // namespace tandry_test
