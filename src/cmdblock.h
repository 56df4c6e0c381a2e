// The control record that both ends of a channel share. It needs no Qt so
// that a 32-bit compile of this header alone proves the layout.
#ifndef TANDRY_CMDBLOCK_H
#define TANDRY_CMDBLOCK_H

#include <cstddef>
#include <cstdint>

// The control segment holds exactly one CmdBlock, 40 bytes in the machine's
// byte order. 32-bit and 64-bit processes map the same record, so every
// offset is fixed here rather than left to the compiler's alignment rules
// (a 32-bit x86 build would otherwise align the 64-bit size to 4).
//
//  offset  0        4        8                 16       20       24
//         +--------+--------+-----------------+--------+--------+--------+
//         |endFlag |  pad   |     isoSize     |readPos |writePos|reserved|
//         +--------+--------+-----------------+--------+--------+--------+
//  offset 28       32       36       40
//         +--------+--------+--------+
//         |bufSize |stopFlag|dataLen |
//         +--------+--------+--------+
//
// endFlag  1 once the producer has ended the stream (set under the lock)
// isoSize  the image's total size, -1 until announced (under the lock)
// readPos  ring offset of the next byte to read (under the lock)
// writePos ring offset of the next byte to write (under the lock)
// reserved 0 at Create; a receiver of the host layer stores its process id
//          there as it claims the stream (under the lock). Nothing else
//          reads it.
// bufSize  the ring's capacity, fixed when the channel is made
// stopFlag 1 once either side has stopped the transfer (no lock)
// dataLen  bytes held in the ring (under the lock)
struct CmdBlock {
  std::int32_t endFlag = 0;
  std::int32_t padding;  // left as found; nobody reads it
  std::int64_t isoSize = -1;
  std::int32_t readPos = 0;
  std::int32_t writePos = 0;
  std::int32_t reserved = 0;
  std::int32_t bufSize = 0;
  std::int32_t stopFlag = 0;
  std::int32_t dataLen = 0;
};

static_assert(sizeof(CmdBlock) == 40, "the shared record is 40 bytes");
static_assert(offsetof(CmdBlock, endFlag) == 0, "endFlag at 0");
static_assert(offsetof(CmdBlock, padding) == 4, "padding at 4");
static_assert(offsetof(CmdBlock, isoSize) == 8, "isoSize at 8");
static_assert(offsetof(CmdBlock, readPos) == 16, "readPos at 16");
static_assert(offsetof(CmdBlock, writePos) == 20, "writePos at 20");
static_assert(offsetof(CmdBlock, reserved) == 24, "reserved at 24");
static_assert(offsetof(CmdBlock, bufSize) == 28, "bufSize at 28");
static_assert(offsetof(CmdBlock, stopFlag) == 32, "stopFlag at 32");
static_assert(offsetof(CmdBlock, dataLen) == 36, "dataLen at 36");

namespace tandry {

// Single aligned 32-bit accesses to the shared record. The other process may
// change a field at any time, so each access is a relaxed atomic: the
// compiler neither tears it nor reads it twice.
inline std::int32_t loadField(const std::int32_t* field) {
#if defined(_MSC_VER) && !defined(__clang__)
  return *static_cast<const volatile std::int32_t*>(field);
#else
  return __atomic_load_n(field, __ATOMIC_RELAXED);
#endif
}

inline void storeField(std::int32_t* field, std::int32_t value) {
#if defined(_MSC_VER) && !defined(__clang__)
  *static_cast<volatile std::int32_t*>(field) = value;
#else
  __atomic_store_n(field, value, __ATOMIC_RELAXED);
#endif
}

// The image's size in one aligned 64-bit load, for a look at the record
// without its lock.
inline std::int64_t loadSize(const std::int64_t* field) {
#if defined(_MSC_VER) && !defined(__clang__)
  return *static_cast<const volatile std::int64_t*>(field);
#else
  return __atomic_load_n(field, __ATOMIC_RELAXED);
#endif
}

// The capacity is the last field a new record receives: a release store
// that a consumer's acquire load pairs with, so that a consumer that sees it
// set sees every other field of the record too.
inline void publishField(std::int32_t* field, std::int32_t value) {
#if defined(_MSC_VER) && !defined(__clang__)
  *static_cast<volatile std::int32_t*>(field) = value;
#else
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
#endif
}

inline std::int32_t acquireField(const std::int32_t* field) {
#if defined(_MSC_VER) && !defined(__clang__)
  return *static_cast<const volatile std::int32_t*>(field);
#else
  return __atomic_load_n(field, __ATOMIC_ACQUIRE);
#endif
}

}  // namespace tandry

#endif  // TANDRY_CMDBLOCK_H
