// Tandry: a byte stream, such as a disc image, passed between two processes
// on one machine through named shared memory.
//
// This is the only header a host includes. It needs no Qt header: a host
// links the library and calls it through the abstract class below.
#ifndef TANDRY_H
#define TANDRY_H

#define TANDRY_VERSION_MAJOR 1
#define TANDRY_VERSION_MINOR 0
#define TANDRY_VERSION_PATCH 0
#define TANDRY_VERSION_STRING "1.0.0"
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

// One process's end of one channel. Objects come from CreateInstance and go
// back through Release; a host never deletes one itself.
//
// A producer calls Create, SetISOSize, WriteBuf as often as it needs and
// Flush; a consumer calls Open, GetISOSize and ReadBuf. Either may call Stop.
// An object is not meant for use from several threads at once; Stop,
// IsStoped and IsEnd are single stores or loads and may come from any thread.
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
  static ITandryFile* CreateInstance();
  // Destroys the object (ending and leaving its channel); always returns 0.
  int Release();

  // Makes the channel `key` with a ring of `size` bytes: 1 on success, else 0.
  // Fails while any process still holds a channel of that key.
  virtual int Create(const char* key, int size) = 0;
  // Attaches to the channel `key` that a producer made: 1 on success, else 0.
  virtual int Open(const char* key) = 0;
  // The image's total size, or -1 while none is announced (or on failure).
  virtual long long GetISOSize() = 0;
  // Announces the image's total size; false on failure.
  virtual bool SetISOSize(long long size) = 0;
  // Writes `count` bytes. Without waiting: all (the count), none (0, no
  // room) or -1 (some room, too little). With waiting: the count, the bytes
  // written before a stop (when there was room), or -1 (stopped while full).
  virtual int WriteBuf(const char* data, int count, int wait) = 0;
  // Free bytes in the ring (0 also on failure).
  virtual int GetLeftSize() = 0;
  // Bytes held in the ring (0 also on failure).
  virtual int GetLeftData() = 0;
  // Reads `count` bytes in order. Before the end mark a read is whole or
  // nothing: the count, or 0 without waiting; with waiting it blocks until
  // the count is held. After the end mark the bytes left may come short.
  // -1 when a waiting read saw the stop mark.
  virtual int ReadBuf(char* data, int count, int wait) = 0;
  // Sets the end mark: 1 on success, else 0.
  virtual int Flush() = 0;
  // Sets the stop mark, ending every wait on the channel: 1 on success.
  virtual int Stop() = 0;
  // The stop mark: 1 once either side has called Stop, else 0.
  virtual int IsStoped() = 0;
  // The end mark: 1 once the producer has called Flush, or once any object
  // that held the channel (a consumer's too) has been released, else 0.
  virtual int IsEnd() = 0;
};

// An empty class kept for hosts built against earlier releases.
class TANDRY_EXPORT Tandry {
 public:
  Tandry();
  Tandry& operator=(const Tandry&);
};

#endif  // TANDRY_H
