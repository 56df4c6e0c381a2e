// Tandry: a byte stream, such as a disc image, passed between two processes
// on one machine through named shared memory.
//
// This is the only header a host includes. It needs no Qt header: a host
// links the library and calls it through the abstract class below, or from
// C through the functions at the end, which take the same object.
#ifndef TANDRY_H
#define TANDRY_H

// The version a host is compiled against. These three numbers are the
// project's version, stated here alone: the build reads them from this
// header, and what else states the version is made from them or checked
// against them.
#define TANDRY_VERSION_MAJOR 1
#define TANDRY_VERSION_MINOR 3
#define TANDRY_VERSION_PATCH 0
// "MAJOR.MINOR.PATCH", as TandryVersion() also answers it.
#define TANDRY_VERSION_STRING                                     \
  TANDRY_VERSION_TEXT(TANDRY_VERSION_MAJOR, TANDRY_VERSION_MINOR, \
                      TANDRY_VERSION_PATCH)
// The numbers' text: one level more, so that the macros are expanded first.
#define TANDRY_VERSION_TEXT(major, minor, patch) \
  TANDRY_VERSION_TEXT_(major, minor, patch)
#define TANDRY_VERSION_TEXT_(major, minor, patch) #major "." #minor "." #patch
// One number that grows with every release: 0xMMNNPP.
#define TANDRY_VERSION                                          \
  ((TANDRY_VERSION_MAJOR << 16) | (TANDRY_VERSION_MINOR << 8) | \
   TANDRY_VERSION_PATCH)

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(TANDRY_BUILDING_LIBRARY)
#define TANDRY_EXPORT __declspec(dllexport)
#else
#define TANDRY_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define TANDRY_EXPORT __attribute__((visibility("default")))
#else
#define TANDRY_EXPORT
#endif

// Visual C++ gives a virtual destructor one slot at the head of the table
// (its scalar deleting destructor); GCC gives it two. So that one DLL serves
// hosts of both compilers, GCC on Windows is shown that one slot in the
// destructor's place, and the destructor itself is neither virtual nor
// public there. Hosts give objects back with Release on every platform.
#if defined(_WIN32) && !defined(_MSC_VER)
#define TANDRY_ONE_DESTRUCTOR_SLOT 1
#else
#define TANDRY_ONE_DESTRUCTOR_SLOT 0
#endif

#ifdef __cplusplus
// One process's end of one channel. Objects come from CreateInstance and go
// back through Release; a host never deletes one itself. Nothing throws.
//
// A producer calls Create, SetISOSize, WriteBuf as often as it needs and
// Flush; a consumer calls Open, GetISOSize and ReadBuf. Either may call Stop.
// An object is not meant for use from several threads at once; Stop,
// IsStoped and IsEnd are single stores or loads and may come from any thread.
// For whole streams from a descriptor or a callback, with a confirmation
// that every byte arrived, see tandry_host.h.
//
// Processes. An object belongs to the process that made it: on Linux a
// child forked while the object holds a channel does not inherit the
// channel's memory, so that the child never counts as a peer (a helper
// started with fork, system() or popen()). Such a child must not use the
// object, nor Release it; it makes objects of its own.
//
// Blocking. Only WriteBuf and ReadBuf given `wait` != 0 wait for the peer:
// they test the ring, and when they must wait they let go of the channel's
// lock and pause 20 ms before they test again. There is no time limit: such
// a wait ends only with room or bytes, the end mark (a reader), or the stop
// mark, which either side may set with Stop. Every other call returns at
// once ("briefly" below) but for the channel's lock, which a peer holds only
// while it copies, reads the record or attaches; a dead holder's lock is
// given back. Create and Open also wait, up to 10 s, for another process
// that is setting up the same key at that moment.
//
// Ending a stream. The producer writes its last bytes and calls Flush (the
// end mark). The consumer reads until it holds the size announced with
// SetISOSize, or until a read comes back short. A waiting read on an empty
// ring waits even after the end mark, for new bytes or the stop mark, so a
// consumer that knows no size reads without waiting once IsEnd() is 1, until
// GetLeftData() is 0. The segments last until the last process detaches: a
// consumer that has opened finishes reading after the producer's Release,
// but a producer released before the consumer opened takes the channel with
// it, so a producer waits until GetLeftData() is 0 or the stop mark is set.
// A consumer that is done, or gives up, calls Stop, which tells the
// producer; either side's Stop ends the other's waits.
//
// Sizes. Counts and the ring's size are ints, so one call moves at most
// 2 GiB - 1 bytes; the image's size is 64-bit. Before the end mark a read is
// served whole or not at all, so a read larger than the ring is never
// served before it: write and read in chunks of at most half the ring, so
// that one side fills while the other drains.
//
// Keys. Both processes must see the same temporary directory (TMPDIR on
// Unix): the segments of a key are found through files there. A key is a
// NUL-terminated string of UTF-8 text; tandry_host.h says how long it may
// be (TandryMaxKeyLength, TandryKeyLetters).
//
// Failures. The failure values read like ordinary results (an empty or full
// ring, an unset mark, no size yet), so a host checks Create's or Open's
// result first. A failed access to the shared memory appends a two-line
// report to a log in the temporary directory named after the library's
// file, on Linux $TMPDIR/libtandry.so.1.1.log (copied whole to
// libtandry.so.1.2.log once it holds 8 KiB). The log is made readable by
// its owner only, and nothing is written to one that another user owns.
//
// The order of the virtual operations below is part of the binary interface
// and never changes.
class TANDRY_EXPORT ITandryFile {
 protected:
  ITandryFile() {}

#if TANDRY_ONE_DESTRUCTOR_SLOT
  ~ITandryFile() {}
  // The table's first slot, as Visual C++ lays it out and calls it (delete
  // from such a host lands here with 1): destroys the object and, when bit 0
  // of `flags` is set, frees its memory; returns the object's address.
  virtual void* DeletingDestructor(unsigned int flags) = 0;

 public:
#else
 public:
  virtual ~ITandryFile() {}
#endif

  // A new object with no channel, or a null pointer when no memory is left.
  // Never waits.
  static ITandryFile* CreateInstance();
  // Destroys the object: when it holds a channel (Create or Open returned 1)
  // it sets the end mark first, a consumer's Release too, then detaches.
  // Briefly. Always returns 0; the pointer is not used again.
  int Release();

  // Makes the channel `key` with a ring of `size` bytes, briefly: 1 on
  // success, else 0 with a report. Fails while any process still holds a
  // channel of that key (a consumer included), for a size below 1 or more than
  // the system gives, an empty, null or non-UTF-8 key, or objects under the key
  // that another user made. Removes what a dead producer and consumer left.
  virtual int Create(const char* key, int size) = 0;
  // Attaches to the channel `key` that a producer made, briefly: 1 on
  // success, else 0 without a report (no such channel yet, only half of it,
  // or its Create is still writing). It never waits for the channel: a
  // consumer polls, with a fresh object for each attempt, since a failed
  // Open may leave the object half attached. A non-UTF-8 key is refused with
  // a report.
  virtual int Open(const char* key) = 0;
  // The image's total size, or -1 while none is announced (or on failure).
  // Briefly.
  virtual long long GetISOSize() = 0;
  // Announces the image's total size (any value, -1 included), briefly;
  // false when the object has no channel.
  virtual bool SetISOSize(long long size) = 0;
  // Writes `count` bytes from `data`. Without waiting (briefly): all (the
  // count), none (0: no room at all, or the stop mark set) or -1 (some room,
  // too little; nothing written). With waiting it blocks until all are in: the
  // count, the bytes written before the stop mark was seen with room in the
  // ring, or -1 (the stop mark seen while the ring was full; earlier bytes stay
  // in the ring). A count below 1 returns 0 and touches nothing; a null `data`
  // returns -1 where bytes would move.
  virtual int WriteBuf(const char* data, int count, int wait) = 0;
  // Free bytes in the ring (0 also on failure). Briefly.
  virtual int GetLeftSize() = 0;
  // Bytes held in the ring (0 also on failure). Briefly.
  virtual int GetLeftData() = 0;
  // Reads `count` bytes in order into `data`. Before the end mark a read is
  // whole or nothing: the count, or 0 without waiting (briefly); with
  // waiting it blocks until the count is held. After the end mark the bytes
  // left may come short (at least 1). A waiting read returns -1 once it sees
  // the stop mark, and on an empty ring it waits even after the end mark. A
  // negative count returns 0 and touches nothing, as does a count of 0 but
  // that a waiting one first waits, as any waiting read, for a byte or the
  // stop mark; a null `data` returns -1 where bytes would move.
  virtual int ReadBuf(char* data, int count, int wait) = 0;
  // Sets the end mark, for good, briefly: 1 on success, else 0 (no
  // channel). Either side may call it; Release calls it too.
  virtual int Flush() = 0;
  // Sets the stop mark, for good, ending every wait on the channel in either
  // process within about 20 ms: 1 on success, 0 without a channel. Never
  // waits; any thread.
  virtual int Stop() = 0;
  // The stop mark: 1 once either side has called Stop, else 0. Never waits;
  // any thread.
  virtual int IsStoped() = 0;
  // The end mark: 1 once either side has called Flush or Release (or any
  // other object that held the channel was released), else 0. Never waits;
  // any thread.
  virtual int IsEnd() = 0;
};

// An empty class, exported with the interface; nothing in the library uses
// it.
class TANDRY_EXPORT Tandry {
 public:
  Tandry();
  Tandry& operator=(const Tandry&);
};
#else
// In C the object is opaque: it comes from TandryCreateInstance and goes
// back through TandryRelease, and the functions below stand for its
// operations.
typedef struct ITandryFile ITandryFile;
#endif  // __cplusplus

// ---------------------------------------------------------------------------
// The twelve operations for C, and for any host that would rather not rely
// on C++ name mangling. Each takes the object first and returns what the
// operation of the same name returns (see the class above); a pointer to the
// C++ class and the ITandryFile* of C are the same pointer, so a host may
// mix the two. For a null object, or one that this library did not make,
// each does nothing and returns the operation's failure value, named beside
// it. They have C linkage and the default calling convention.

#ifdef __cplusplus
extern "C" {
#endif

// A new object with no channel, or null when no memory is left. Never waits.
TANDRY_EXPORT ITandryFile* TandryCreateInstance(void);
// Destroys the object, as Release does, and returns 0; a null object: 0, and
// nothing happens.
TANDRY_EXPORT int TandryRelease(ITandryFile* file);
// Create: 1 on success; 0 on failure and for a null object.
TANDRY_EXPORT int TandryCreate(ITandryFile* file, const char* key, int size);
// Open: 1 on success; 0 on failure and for a null object.
TANDRY_EXPORT int TandryOpen(ITandryFile* file, const char* key);
// GetISOSize: the announced size; -1 while none is, and for a null object.
TANDRY_EXPORT long long TandryGetISOSize(ITandryFile* file);
// SetISOSize as an int: 1 on success; 0 without a channel and for a null
// object.
TANDRY_EXPORT int TandrySetISOSize(ITandryFile* file, long long size);
// WriteBuf: the count, 0 or -1 as the operation says; -1 for a null object.
TANDRY_EXPORT int TandryWriteBuf(ITandryFile* file, const char* data, int count,
                                 int wait);
// GetLeftSize: free bytes in the ring; 0 for a null object.
TANDRY_EXPORT int TandryGetLeftSize(ITandryFile* file);
// GetLeftData: bytes held in the ring; 0 for a null object.
TANDRY_EXPORT int TandryGetLeftData(ITandryFile* file);
// ReadBuf: the count, fewer after the end mark, 0 or -1 as the operation
// says; -1 for a null object.
TANDRY_EXPORT int TandryReadBuf(ITandryFile* file, char* data, int count,
                                int wait);
// Flush: 1 on success; 0 without a channel and for a null object.
TANDRY_EXPORT int TandryFlush(ITandryFile* file);
// Stop: 1 on success; 0 without a channel and for a null object. Any
// thread.
TANDRY_EXPORT int TandryStop(ITandryFile* file);
// IsStoped: 1 once the stop mark is set, else 0; 0 for a null object. Any
// thread.
TANDRY_EXPORT int TandryIsStoped(ITandryFile* file);
// IsEnd: 1 once the end mark is set, else 0; 0 for a null object. Any
// thread.
TANDRY_EXPORT int TandryIsEnd(ITandryFile* file);

// The version of the library that the process loaded, as "1.3.0"; the
// TANDRY_VERSION_STRING above is the one that the host was compiled
// against. A static string. Never waits.
TANDRY_EXPORT const char* TandryVersion(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // TANDRY_H
