// Direct access to a channel's control record from outside the library, for
// tests that check what the library stored or plant a damaged record.
#ifndef TANDRY_TESTS_RAWRECORD_H
#define TANDRY_TESTS_RAWRECORD_H

#include <cstdint>
#include <string>

#include "cmdblock.h"

namespace tandry_test {

// Reads or overwrites the 40-byte record of channel `key` through a handle
// of the test's own. Returns false when the control segment is missing.
bool readRecord(const std::string& key, CmdBlock& record);
bool writeRecord(const std::string& key, const CmdBlock& record);
// Overwrites the ring's capacity and byte count of channel `key`'s record
// and leaves every other field as it is, as a damaged record would.
bool writeCounts(const std::string& key, std::int32_t bufSize,
                 std::int32_t dataLen);
// One line with every field, "endFlag=0 isoSize=-1 ...".
std::string describe(const CmdBlock& record);

}  // namespace tandry_test

#endif  // TANDRY_TESTS_RAWRECORD_H
