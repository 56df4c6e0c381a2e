// Hostile control records. The input is a record of 40 bytes, two bytes
// that choose a ring size, and a sequence of operations of three bytes each
// (what, and a 16-bit argument). It drives two things:
//
// 1. The record check and the ring copy (src/ringcopy.h) on heap buffers of
//    exactly the ring's and the caller's sizes, which AddressSanitizer
//    guards, against a model of the bytes held: a copy that the check lets
//    through must stay inside both buffers and move exactly the right bytes.
// 2. The library's operations on a real channel whose record the harness
//    overwrites with the input, with wait 0 and counts up to its buffers:
//    every result must be one that the interface defines, and the caller's
//    buffers (on the heap) must not be overrun.
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QSharedMemory>
#include <QtCore/QString>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include <unistd.h>

#include "cmdblock.h"
#include "errorlog.h"
#include "keyobjects.h"
#include "ringcopy.h"
#include "systemcalls.h"
#include "tandry.h"

namespace {

constexpr int kMaxHeapRing = 4096;
constexpr int kChannelRing = 4096;
constexpr int kMaxCount = 8192;  // the largest caller buffer the harness uses

[[noreturn]] void fail() { __builtin_trap(); }

// Reads the input front to back; past its end every byte reads as 0.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}
  bool done() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t word() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  void bytes(void* out, std::size_t n) {
    auto* o = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < n; ++i) o[i] = byte();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A count from -2 up to the largest caller buffer, with the extremes of the
// int range now and then.
int countFrom(std::uint16_t word) {
  switch (word >> 13) {
    case 7:
      return (word & 1) != 0 ? INT_MIN : INT_MAX;
    default:
      return static_cast<int>(word % (kMaxCount + 3)) - 2;
  }
}

// Overwrites one field of a record with a value from the input: a peer that
// damages the record between two operations.
void damage(CmdBlock& record, std::uint16_t word) {
  const std::int32_t value = static_cast<std::int16_t>(word);
  switch (word % 6) {
    case 0:
      record.readPos = value;
      break;
    case 1:
      record.writePos = value;
      break;
    case 2:
      record.bufSize = value;
      break;
    case 3:
      record.dataLen = value;
      break;
    case 4:
      record.endFlag = value;
      break;
    default:
      record.stopFlag = value;
      break;
  }
}

// First half: the copy on heap buffers against a model of the bytes held.
void fuzzRingCopy(CmdBlock record, int segmentSize, Input& in) {
  std::vector<char> ring(static_cast<std::size_t>(segmentSize));
  for (int i = 0; i < segmentSize; ++i) ring[i] = static_cast<char>(i * 7 + 3);
  std::deque<char> held;
  bool valid = false;
  auto resync = [&] {
    valid = tandry::ringRecordValid(record, segmentSize);
    held.clear();
    if (!valid) return;
    for (int k = 0; k < record.dataLen; ++k)
      held.push_back(ring[(record.readPos + k) % record.bufSize]);
  };
  resync();
  char next = 0;
  for (int step = 0; step < 64 && !in.done(); ++step) {
    const std::uint8_t what = in.byte() % 3;
    const std::uint16_t word = in.word();
    if (what == 2) {
      damage(record, word);
      resync();
      continue;
    }
    if (!valid) continue;  // the library refuses to copy on such a record
    if (what == 0) {
      const int room = tandry::freeRoom(record.bufSize, record.dataLen);
      if (room < 1) continue;
      const int count = 1 + word % room;
      std::vector<char> source(static_cast<std::size_t>(count));
      for (char& c : source) {
        c = next++;
        held.push_back(c);
      }
      record.writePos =
          tandry::ringCopyIn(record, ring.data(), source.data(), count);
      record.dataLen += count;
    } else {
      const int count = record.dataLen == 0 ? 0 : word % (record.dataLen + 1);
      std::vector<char> dest(static_cast<std::size_t>(count));
      if (tandry::ringCopyOut(&record, ring.data(), dest.data(), count) !=
          count)
        fail();
      for (int k = 0; k < count; ++k) {
        if (dest[k] != held.front()) fail();  // lost, doubled or reordered
        held.pop_front();
      }
      record.dataLen -= count;
    }
    if (!tandry::ringRecordValid(record, segmentSize)) fail();
  }
}

// Second half: a real channel, made once, whose record each input overwrites.
struct RealChannel {
  ITandryFile* producer = nullptr;
  ITandryFile* consumer = nullptr;
  QSharedMemory record;  // the harness's own handle on the control segment
  QByteArray folder;     // the private temporary directory
};

RealChannel* channel = nullptr;

bool noLogFile(tandry::platform::NativePath&) { return false; }

void closeChannel() {
  if (channel == nullptr) return;
  channel->record.detach();
  channel->consumer->Release();
  channel->producer->Release();
  QDir(QString::fromLocal8Bit(channel->folder)).removeRecursively();
}

void openChannel() {
  // Key files and the channel stay out of the shared temporary directory.
  QByteArray dir = QDir::tempPath().toLocal8Bit() + "/tandry-fuzz-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  ::setenv("TMPDIR", dir.constData(), 1);
  // A damaged record is reported on every operation; the reports are not
  // what is fuzzed here, and a growing log would only slow the run down.
  tandry::systemCalls().modulePath = &noLogFile;

  channel = new RealChannel;
  channel->folder = dir;
  const QByteArray key =
      "tandry_fuzz_" + QByteArray::number(static_cast<qint64>(::getpid()));
  channel->producer = ITandryFile::CreateInstance();
  channel->consumer = ITandryFile::CreateInstance();
  if (channel->producer->Create(key.constData(), kChannelRing) != 1 ||
      channel->consumer->Open(key.constData()) != 1)
    std::abort();
  tandry::setChannelKey(channel->record, QString::fromLatin1(key + "_cmd"));
  if (!channel->record.attach(QSharedMemory::ReadWrite)) std::abort();
  std::atexit(closeChannel);
}

void fuzzChannel(const CmdBlock& start, Input& in) {
  auto* shared = static_cast<CmdBlock*>(channel->record.data());
  std::memcpy(shared, &start, sizeof(start));
  for (int step = 0; step < 32 && !in.done(); ++step) {
    const std::uint8_t what = in.byte();
    const std::uint16_t word = in.word();
    const int count = countFrom(word);
    ITandryFile* side =
        (what & 0x80) != 0 ? channel->consumer : channel->producer;
    // A caller's buffer holds exactly the count it passes, never more.
    const std::size_t size = count > 0 && count <= kMaxCount ? count : 1;
    std::vector<char> buffer(size, 'w');
    switch (what % 12) {
      case 0: {
        if (count > kMaxCount) break;
        const int r = side->WriteBuf(buffer.data(), count, 0);
        if (r != 0 && r != -1 && r != count) fail();
        break;
      }
      case 1: {
        if (count > kMaxCount) break;
        const int r = side->ReadBuf(buffer.data(), count, 0);
        if (r < -1 || (count >= 0 && r > count)) fail();
        break;
      }
      case 2:
        side->GetLeftSize();
        break;
      case 3:
        side->GetLeftData();
        break;
      case 4:
        side->GetISOSize();
        break;
      case 5:
        side->SetISOSize(static_cast<std::int16_t>(word));
        break;
      case 6:
        if (side->Flush() != 1) fail();
        break;
      case 7:
        if (side->Stop() != 1) fail();
        break;
      case 8:
        side->IsStoped();
        break;
      case 9:
        side->IsEnd();
        break;
      case 10: {
        CmdBlock damaged;
        std::memcpy(&damaged, shared, sizeof(damaged));
        damage(damaged, word);
        std::memcpy(shared, &damaged, sizeof(damaged));
        break;
      }
      default: {
        // A null buffer with a count: refused or ignored, never used.
        if (count > kMaxCount) break;
        const int r = (what & 0x40) != 0 ? side->ReadBuf(nullptr, count, 0)
                                         : side->WriteBuf(nullptr, count, 0);
        if (r > 0) fail();
        break;
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  openChannel();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Input in(data, size);
  CmdBlock record;
  in.bytes(&record, sizeof(record));
  const int segmentSize = 1 + in.word() % kMaxHeapRing;
  const std::size_t opsStart = sizeof(record) + 2;
  fuzzRingCopy(record, segmentSize, in);
  Input again(data + (size > opsStart ? opsStart : size),
              size > opsStart ? size - opsStart : 0);
  fuzzChannel(record, again);
  return 0;
}
