// The results tables of WriteBuf and ReadBuf on a ring of 16 bytes, one row
// a case: how the ring stands before the call, the call, and its answer.
// The GoogleTest suites run them against the library as this build links
// it; tests/msvc runs them from a host built for the Visual C++ ABI, so
// this header needs nothing but the compiler's own limits.h.
#ifndef TANDRY_TESTS_STREAM_TRANSFERCASES_H
#define TANDRY_TESTS_STREAM_TRANSFERCASES_H

#include <limits.h>

namespace tandry_test {

struct TransferCase {
  const char* name;
  int shift;    // bytes passed through first, moving both positions
  int prefill;  // bytes held before the call
  bool endMark;
  bool stopMark;
  int count;
  int wait;
  int expected;  // the call's result
  int heldAfter;
};

// WriteBuf's rows; the stop mark comes from the consumer.
const TransferCase kWriterCases[] = {
    // A count below 1 returns 0 at once, waiting or not.
    {"ZeroCount", 0, 4, false, false, 0, 0, 0, 4},
    {"ZeroCountWaiting", 0, 16, false, false, 0, 1, 0, 16},
    {"NegativeCount", 0, 4, false, false, -5, 0, 0, 4},
    {"NegativeCountWaitingOnFullRing", 0, 16, false, false, -5, 1, 0, 16},
    // Room for all: the count, in one piece or across the ring's end.
    {"FitsEmptyRing", 0, 0, false, false, 10, 0, 10, 10},
    {"FitsEmptyRingWaiting", 0, 0, false, false, 10, 1, 10, 10},
    {"FitsExactlyTheRoom", 0, 6, false, false, 10, 0, 10, 16},
    {"FitsAcrossRingEnd", 12, 2, false, false, 9, 0, 9, 11},
    {"FitsAcrossRingEndWaiting", 12, 2, false, false, 14, 1, 14, 16},
    // No room without waiting: 0, and the stop mark is not consulted.
    {"FullRing", 0, 16, false, false, 1, 0, 0, 16},
    {"FullRingStopped", 0, 16, false, true, 1, 0, 0, 16},
    // No room, waiting, stop mark set: -1.
    {"FullRingStoppedWaiting", 0, 16, false, true, 1, 1, -1, 16},
    // Any value other than 0 means wait, tested as a whole 32-bit value.
    {"FullRingStoppedWaitHighBitsOnly", 0, 16, false, true, 1, 0x100, -1, 16},
    {"FullRingStoppedWaitNegative", 0, 16, false, true, 1, INT_MIN, -1, 16},
    // Room, stop mark set: 0, copying nothing, waiting or not.
    {"RoomStopped", 0, 0, false, true, 4, 0, 0, 0},
    {"RoomStoppedWaiting", 0, 3, false, true, 4, 1, 0, 3},
    // Some room but too little, without waiting: -1, nothing written.
    {"TooLittleRoom", 0, 12, false, false, 10, 0, -1, 12},
    {"TooLittleRoomWrapped", 9, 10, false, false, 7, 0, -1, 10},
    // The end mark plays no part for the writer.
    {"AfterEndMark", 0, 0, true, false, 5, 0, 5, 5},
    {"AfterEndMarkWaiting", 0, 2, true, false, 5, 1, 5, 7},
};

// ReadBuf's rows; the stop mark comes from the producer.
const TransferCase kReaderCases[] = {
    // Nothing held: 0 without waiting, with or without the marks.
    {"EmptyRing", 0, 0, false, false, 4, 0, 0, 0},
    {"EmptyRingEndMark", 0, 0, true, false, 4, 0, 0, 0},
    {"EmptyRingStopped", 0, 0, false, true, 4, 0, 0, 0},
    // Nothing held, waiting, stop mark set: -1, also after the end mark.
    {"EmptyRingStoppedWaiting", 0, 0, false, true, 4, 1, -1, 0},
    {"EmptyRingEndMarkStoppedWaiting", 0, 0, true, true, 4, 1, -1, 0},
    // At least the count held: the count, all moved.
    {"TenHeldReadFour", 0, 10, false, false, 4, 0, 4, 6},
    {"TenHeldReadFourWaiting", 0, 10, false, false, 4, 1, 4, 6},
    {"ReadAllHeld", 0, 10, false, false, 10, 0, 10, 0},
    {"ReadAcrossRingEnd", 13, 9, false, false, 7, 0, 7, 2},
    {"ReadFullRingAcrossEnd", 5, 16, false, false, 16, 1, 16, 0},
    // A request the ring can satisfy is served after a stop.
    {"StoppedButHeld", 0, 10, false, true, 4, 1, 4, 6},
    {"StoppedButHeldNoWait", 0, 10, false, true, 10, 0, 10, 0},
    // A count of 0 with bytes held returns 0 and moves nothing.
    {"ZeroCountWithBytes", 0, 5, false, false, 0, 0, 0, 5},
    {"ZeroCountWithBytesWaiting", 0, 5, false, false, 0, 1, 0, 5},
    {"ZeroCountEmpty", 0, 0, false, false, 0, 0, 0, 0},
    {"ZeroCountEmptyStoppedWaiting", 0, 0, false, true, 0, 1, -1, 0},
    // Too few held, end mark: the short read of what is left.
    {"ShortReadAfterEndMark", 0, 3, true, false, 4, 0, 3, 0},
    {"ShortReadAfterEndMarkWaiting", 0, 3, true, false, 4, 1, 3, 0},
    {"ShortReadAcrossRingEnd", 14, 5, true, false, 12, 1, 5, 0},
    {"ShortReadStoppedAfterEndMark", 0, 3, true, true, 4, 1, 3, 0},
    // Too few held, no end mark, no waiting: 0, nothing moved.
    {"TooFewHeld", 0, 3, false, false, 4, 0, 0, 3},
    {"TooFewHeldStopped", 0, 3, false, true, 4, 0, 0, 3},
    {"MoreThanTheRingHolds", 0, 16, false, false, 20, 0, 0, 16},
    // Too few held, no end mark, waiting, stop mark set: -1.
    {"TooFewHeldStoppedWaiting", 0, 3, false, true, 4, 1, -1, 3},
    {"TooFewHeldStoppedWaitHighBitsOnly", 0, 3, false, true, 4, 0x10000, -1, 3},
    {"TooFewHeldStoppedWaitNegative", 0, 3, false, true, 4, INT_MIN, -1, 3},
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_STREAM_TRANSFERCASES_H
