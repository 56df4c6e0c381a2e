// The peer's streams back to back on one key (see peeroperations.h), with
// the twelve operations alone: a fresh object for each stream, the sender's
// next Create right after its Release, and a receiver that confirms each
// stream by writing the complement of its size in place of the size.
#include <QtCore/QElapsedTimer>
#include <QtCore/QThread>
#include <string>
#include <vector>

#include "peeroperations.h"
#include "peerscript.h"
#include "tandry.h"
#include "testsupport.h"

namespace tandry_test {

namespace {

constexpr int kChunk = 4096;
constexpr int kWaitMs = 20000;

struct Rounds {
  std::string key;
  int count = 0;
  long long size = 0;
  std::string failure;  // the first round that failed, and how
};

struct Object {
  ITandryFile* file = ITandryFile::CreateInstance();
  ~Object() {
    if (file != nullptr) file->Release();
  }
};

bool sendOne(const Rounds& r, int round, std::string& why) {
  Object o;
  if (o.file->Create(r.key.c_str(), 65536) != 1) {
    why = "create";
    return false;
  }
  if (!o.file->SetISOSize(r.size)) {
    why = "setsize";
    return false;
  }
  std::vector<char> buffer(kChunk);
  for (long long done = 0; done < r.size;) {
    const int chunk =
        static_cast<int>(std::min<long long>(kChunk, r.size - done));
    fillPattern(buffer.data(), done, chunk, static_cast<std::uint32_t>(round));
    if (o.file->WriteBuf(buffer.data(), chunk, 1) != chunk) {
      why = "write";
      return false;
    }
    done += chunk;
  }
  o.file->Flush();
  QElapsedTimer timer;
  timer.start();
  while (o.file->GetISOSize() != ~r.size) {
    if (timer.elapsed() > kWaitMs) {
      why = "no confirmation";
      return false;
    }
    QThread::usleep(200);
  }
  return true;
}

bool receiveOne(const Rounds& r, int round, std::string& why) {
  QElapsedTimer timer;
  timer.start();
  for (;;) {
    Object o;
    if (o.file->Open(r.key.c_str()) == 1) {
      // The last stream's channel, still held by its sender: its size is
      // confirmed already. Not this round's.
      const long long size = o.file->GetISOSize();
      if (size >= -1) {
        while (o.file->GetISOSize() == -1 && timer.elapsed() < kWaitMs)
          QThread::usleep(200);
        if (o.file->GetISOSize() != r.size) {
          why = "size " + std::to_string(o.file->GetISOSize());
          return false;
        }
        std::vector<char> buffer(kChunk);
        for (long long done = 0; done < r.size;) {
          const int chunk =
              static_cast<int>(std::min<long long>(kChunk, r.size - done));
          if (o.file->ReadBuf(buffer.data(), chunk, 1) != chunk) {
            why = "read";
            return false;
          }
          if (checkPattern(buffer.data(), done, chunk,
                           static_cast<std::uint32_t>(round)) != -1) {
            why = "a byte of another stream at " + std::to_string(done);
            return false;
          }
          done += chunk;
        }
        if (!o.file->SetISOSize(~r.size)) {
          why = "confirm";
          return false;
        }
        return true;
      }
    }
    if (timer.elapsed() > kWaitMs) {
      why = "no channel";
      return false;
    }
    QThread::usleep(200);
  }
}

void runRounds(const PeerScript::Args& a, bool send) {
  Rounds r;
  r.key = a[0];
  r.count = static_cast<int>(PeerScript::number(a[1]));
  r.size = PeerScript::number(a[2]);
  int done = 0;
  for (int round = 1; round <= r.count; ++round) {
    std::string why;
    const bool ok = send ? sendOne(r, round, why) : receiveOne(r, round, why);
    if (!ok) {
      r.failure = " failed=" + std::to_string(round) + ":" + why;
      break;
    }
    ++done;
  }
  PeerScript::say(std::string(send ? "sent=" : "received=") +
                  std::to_string(done) + r.failure);
}

}  // namespace

void addRoundOperations(PeerScript& script) {
  script.add("send-rounds", 3,
             [](const PeerScript::Args& a) { runRounds(a, true); });
  script.add("receive-rounds", 3,
             [](const PeerScript::Args& a) { runRounds(a, false); });
}

}  // namespace tandry_test
