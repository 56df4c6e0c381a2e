// Every operation of the interface, called as a host built for the Visual
// C++ ABI calls it: through the table for the virtual operations and
// through tandry.lib's names for the rest. The results tables of WriteBuf
// and ReadBuf are the same rows that the GoogleTest suites run.
#include "results.h"

#include "check.h"
#include "hostio.h"
#include "tandry.h"
#include "tandry_host.h"
#include "transfercases.h"

namespace {

using host::expectEqual;
using tandry_test::TransferCase;

const int kRingSize = 16;

// The n-th byte of the stream that a pair of objects passes along.
char patternByte(unsigned int n) {
  return static_cast<char>((n * 131u) ^ (n >> 7) ^ 0x5au);
}

// A producer and a consumer object on one channel of kRingSize bytes, under
// a key of its own, with the count of pattern bytes written and read.
class Pair {
 public:
  explicit Pair(int serial) {
    host::makeKey(key_, sizeof key_, "msvc-results", serial);
    producer_ = ITandryFile::CreateInstance();
    consumer_ = ITandryFile::CreateInstance();
    ready_ = producer_ != nullptr && consumer_ != nullptr &&
             producer_->Create(key_, kRingSize) == 1 &&
             consumer_->Open(key_) == 1;
  }
  ~Pair() {
    if (consumer_ != nullptr) consumer_->Release();
    if (producer_ != nullptr) producer_->Release();
  }

  bool ready() const { return ready_; }
  ITandryFile* producer() { return producer_; }
  ITandryFile* consumer() { return consumer_; }
  unsigned int written() const { return written_; }
  unsigned int read() const { return read_; }

  void fill(char* into, int count) const {
    for (int i = 0; i < count; ++i) into[i] = patternByte(written_ + i);
  }
  // The first byte of `data` that does not continue what was read, or -1.
  int mismatch(const char* data, int count) const {
    for (int i = 0; i < count; ++i)
      if (data[i] != patternByte(read_ + i)) return i;
    return -1;
  }
  void wrote(int count) { written_ += unsigned(count); }
  void took(int count) { read_ += unsigned(count); }

  bool put(const char* scope, int count) {
    char bytes[kRingSize];
    fill(bytes, count);
    const bool ok =
        expectEqual(scope, "put", producer_->WriteBuf(bytes, count, 0), count);
    wrote(count);
    return ok;
  }
  bool take(const char* scope, int count) {
    char bytes[kRingSize];
    const bool ok =
        expectEqual(scope, "take", consumer_->ReadBuf(bytes, count, 0),
                    count) &&
        expectEqual(scope, "taken bytes", mismatch(bytes, count), -1);
    took(count);
    return ok;
  }

  // The ring as a row wants it before the call; the stop mark through
  // `stopper`, the other side of the call.
  bool stand(const TransferCase& c, ITandryFile* stopper) {
    bool ok = true;
    for (int left = c.shift; left > 0; left -= kRingSize) {
      const int step = left < kRingSize ? left : kRingSize;
      ok = put(c.name, step) && take(c.name, step) && ok;
    }
    if (c.prefill > 0) ok = put(c.name, c.prefill) && ok;
    if (c.endMark)
      ok = expectEqual(c.name, "Flush", producer_->Flush(), 1) && ok;
    if (c.stopMark) ok = expectEqual(c.name, "Stop", stopper->Stop(), 1) && ok;
    return ok;
  }

  // What the ring holds after a row, seen from both sides.
  void expectHeld(const char* scope, int held) {
    expectEqual(scope, "GetLeftData", consumer_->GetLeftData(), held);
    expectEqual(scope, "GetLeftSize", producer_->GetLeftSize(),
                kRingSize - held);
  }

 private:
  char key_[64];
  ITandryFile* producer_ = nullptr;
  ITandryFile* consumer_ = nullptr;
  bool ready_ = false;
  unsigned int written_ = 0;
  unsigned int read_ = 0;
};

int gSerial = 0;

void runWriterRow(const TransferCase& c) {
  Pair pair(++gSerial);
  if (!expectEqual(c.name, "channel set up", pair.ready(), true)) return;
  if (!pair.stand(c, pair.consumer())) return;
  static char source[64];
  pair.fill(source, c.count > 0 ? c.count : 0);
  expectEqual(c.name, "WriteBuf",
              pair.producer()->WriteBuf(source, c.count, c.wait), c.expected);
  pair.expectHeld(c.name, c.heldAfter);
  // What went in continues the stream, and nothing else went in.
  pair.wrote(c.heldAfter - c.prefill);
  if (c.heldAfter > 0) pair.take(c.name, c.heldAfter);
}

void runReaderRow(const TransferCase& c) {
  Pair pair(++gSerial);
  if (!expectEqual(c.name, "channel set up", pair.ready(), true)) return;
  if (!pair.stand(c, pair.producer())) return;
  const char kUntouched = '\x5c';
  static char dest[64];
  for (char& byte : dest) byte = kUntouched;
  expectEqual(c.name, "ReadBuf",
              pair.consumer()->ReadBuf(dest, c.count, c.wait), c.expected);
  const int moved = c.expected > 0 ? c.expected : 0;
  expectEqual(c.name, "bytes read", pair.mismatch(dest, moved), -1);
  for (int i = moved; i < int(sizeof dest); ++i)
    if (!expectEqual(c.name, "byte past the result", dest[i], kUntouched))
      break;
  pair.took(moved);
  pair.expectHeld(c.name, c.heldAfter);
  if (c.heldAfter > 0) pair.take(c.name, c.heldAfter);
}

template <int N>
void runRows(const TransferCase (&rows)[N], void (*run)(const TransferCase&),
             const char* table) {
  const int before = host::failures();
  for (const TransferCase& row : rows) run(row);
  host::print(table);
  host::print(host::failures() == before ? ": every row passed\n"
                                         : ": rows failed\n");
}

// The operations outside the two transfers: setup, the size, the marks,
// the queries, and the two ways of giving an object back.
void runOperations() {
  const char* scope = "operations";
  char key[64];
  host::makeKey(key, sizeof key, "msvc-ops", 0);

  ITandryFile* producer = ITandryFile::CreateInstance();
  ITandryFile* consumer = ITandryFile::CreateInstance();
  ITandryFile* other = ITandryFile::CreateInstance();
  if (!expectEqual(scope, "CreateInstance",
                   producer != nullptr && consumer != nullptr &&
                       other != nullptr && producer != consumer,
                   true))
    return;
  expectEqual(scope, "Open before Create", consumer->Open(key), 0);
  expectEqual(scope, "Create", producer->Create(key, kRingSize), 1);
  expectEqual(scope, "Create of a key in use", other->Create(key, kRingSize),
              0);
  expectEqual(scope, "Open", consumer->Open(key), 1);

  expectEqual(scope, "GetISOSize before SetISOSize", consumer->GetISOSize(),
              -1);
  // Both halves of the 64-bit value travel: the argument on the stack, the
  // result in EDX:EAX.
  const long long kSize = 0x123456789abLL;
  expectEqual(scope, "SetISOSize", producer->SetISOSize(kSize), true);
  expectEqual(scope, "GetISOSize", consumer->GetISOSize(), kSize);
  expectEqual(scope, "SetISOSize 2^40+7", producer->SetISOSize((1LL << 40) + 7),
              true);
  expectEqual(scope, "GetISOSize 2^40+7", producer->GetISOSize(),
              (1LL << 40) + 7);

  expectEqual(scope, "GetLeftSize", producer->GetLeftSize(), kRingSize);
  expectEqual(scope, "GetLeftData", consumer->GetLeftData(), 0);
  expectEqual(scope, "IsEnd before Flush", consumer->IsEnd(), 0);
  expectEqual(scope, "Flush", producer->Flush(), 1);
  expectEqual(scope, "IsEnd", consumer->IsEnd(), 1);
  expectEqual(scope, "IsStoped before Stop", producer->IsStoped(), 0);
  expectEqual(scope, "Stop", consumer->Stop(), 1);
  expectEqual(scope, "IsStoped", producer->IsStoped(), 1);

  expectEqual(scope, "Release of a fresh object", other->Release(), 0);
  expectEqual(scope, "Release of the consumer", consumer->Release(), 0);
  // delete runs the table's first slot with bit 0 set: the object's
  // teardown, inside the library, frees the key for a new channel.
  delete producer;
  ITandryFile* again = ITandryFile::CreateInstance();
  expectEqual(scope, "Create after delete", again->Create(key, kRingSize), 1);
  expectEqual(scope, "Release after delete", again->Release(), 0);
}

// Each operation's failure value on an object that has no channel; the
// false of SetISOSize comes back in AL alone, as Visual C++ reads a bool.
struct NoChannelCase {
  const char* name;
  long long (*call)(ITandryFile*);
  long long expected;
};

char gBytes[4] = {'a', 'b', 'c', 'd'};

const NoChannelCase kNoChannelCases[] = {
    {"GetISOSize", [](ITandryFile* f) { return f->GetISOSize(); }, -1},
    {"SetISOSize",
     [](ITandryFile* f) -> long long { return f->SetISOSize(7) ? 1 : 0; }, 0},
    {"GetLeftSize",
     [](ITandryFile* f) -> long long { return f->GetLeftSize(); }, 0},
    {"GetLeftData",
     [](ITandryFile* f) -> long long { return f->GetLeftData(); }, 0},
    {"Flush", [](ITandryFile* f) -> long long { return f->Flush(); }, 0},
    {"Stop", [](ITandryFile* f) -> long long { return f->Stop(); }, 0},
    {"IsStoped", [](ITandryFile* f) -> long long { return f->IsStoped(); }, 0},
    {"IsEnd", [](ITandryFile* f) -> long long { return f->IsEnd(); }, 0},
    {"WriteBuf",
     [](ITandryFile* f) -> long long { return f->WriteBuf(gBytes, 4, 0); }, 0},
    {"WriteBuf waiting",
     [](ITandryFile* f) -> long long { return f->WriteBuf(gBytes, 4, 1); }, -1},
    {"ReadBuf",
     [](ITandryFile* f) -> long long { return f->ReadBuf(gBytes, 4, 0); }, 0},
    {"ReadBuf waiting",
     [](ITandryFile* f) -> long long { return f->ReadBuf(gBytes, 4, 1); }, -1},
};

void runWithoutChannel() {
  ITandryFile* fresh = ITandryFile::CreateInstance();
  if (!expectEqual("no channel", "CreateInstance", fresh != nullptr, true))
    return;
  for (const NoChannelCase& c : kNoChannelCases)
    expectEqual("no channel", c.name, c.call(fresh), c.expected);
  expectEqual("no channel", "Release", fresh->Release(), 0);
}

// A host's own class on the interface, as a host's test double would be:
// its construction, copy and destruction reach the interface's exported
// members.
class HostSideFile : public ITandryFile {
 public:
  int Create(const char*, int size) override { return size; }
  int Open(const char*) override { return 0; }
  long long GetISOSize() override { return -1; }
  bool SetISOSize(long long) override { return false; }
  int WriteBuf(const char*, int, int) override { return -1; }
  int GetLeftSize() override { return 0; }
  int GetLeftData() override { return 0; }
  int ReadBuf(char*, int, int) override { return -1; }
  int Flush() override { return 0; }
  int Stop() override { return 0; }
  int IsStoped() override { return 0; }
  int IsEnd() override { return 0; }
};

// The copy operations of both exported classes, each through its exported
// name: an optimising build would inline the interface's own, which are
// empty, so this one function is left unoptimised, as a debug build of a
// host calls them. Each assignment returns the object assigned to.
__attribute__((optnone)) void runCopies() {
  const char* scope = "copies";
  ITandryFile* a = ITandryFile::CreateInstance();
  ITandryFile* b = ITandryFile::CreateInstance();
  expectEqual(scope, "ITandryFile assignment", &(*a = *b) == a, true);
  // The library's objects still answer after the copy, which copies nothing.
  expectEqual(scope, "GetISOSize after the copy", a->GetISOSize(), -1);
  a->Release();
  b->Release();

  HostSideFile local;
  HostSideFile copy(local);
  ITandryFile& asInterface = copy;
  expectEqual(scope, "host's own class", asInterface.Create("unused", 42), 42);

  Tandry first;
  Tandry second;
  expectEqual(scope, "Tandry assignment", &(first = second) == &first, true);
}

// The host layer's C functions under their plain names: the peer count of
// an object without a channel and of a producer alone (-1 while Windows
// gives no count, else 1), a whole-stream call that finds no sender within
// its timeout, and one refused for its arguments.
int refuseAll(void*, const char*, int) { return -1; }

void runHostLayer() {
  char key[64];
  host::makeKey(key, sizeof key, "msvc-layer", 0);
  ITandryFile* lone = ITandryFile::CreateInstance();
  host::expectEqual("layer", "TandryPeerCount(no channel)",
                    TandryPeerCount(lone), -1);
  host::expectEqual("layer", "TandryPeerCount(null)", TandryPeerCount(nullptr),
                    -1);
  host::expectEqual("layer", "Create", lone->Create(key, 4096), 1);
  const int count = TandryPeerCount(lone);
  host::expectEqual("layer", "TandryPeerCount(producer alone) is -1 or 1",
                    count == -1 || count == 1, 1);
  lone->Release();

  host::makeKey(key, sizeof key, "msvc-layer", 1);
  TandryStreamOptions options;
  TandryStreamDefaults(&options);
  options.timeoutMs = 200;
  TandryStreamResult result;
  ITandryFile* receiver = ITandryFile::CreateInstance();
  host::expectEqual("layer", "TandryReceiveCallback without a sender",
                    TandryReceiveCallback(receiver, key, refuseAll, nullptr,
                                          &options, &result),
                    TANDRY_STREAM_TIMEOUT);
  host::expectEqual("layer", "result.status", result.status,
                    TANDRY_STREAM_TIMEOUT);
  receiver->Release();
  host::expectEqual("layer", "TandrySendCallback(null object)",
                    TandrySendCallback(nullptr, key, 4096, nullptr, nullptr,
                                       &options, &result),
                    TANDRY_STREAM_BAD_ARGUMENTS);
}

}  // namespace

// HostSideFile's deleting destructor names the global delete; nothing here
// allocates, and there is no C runtime to supply one.
void operator delete(void*) noexcept {}
void operator delete(void*, unsigned int) noexcept {}

int runResults() {
  runHostLayer();
  runOperations();
  runWithoutChannel();
  runCopies();
  runRows(tandry_test::kWriterCases, runWriterRow, "WriteBuf");
  runRows(tandry_test::kReaderCases, runReaderRow, "ReadBuf");
  host::printValue("failures", host::failures());
  return host::failures() == 0 ? 0 : 1;
}
