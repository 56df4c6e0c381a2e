// An ITandryFile of the test's own process that goes back through Release
// however the test ends.
#ifndef TANDRY_TESTS_CHANNELHANDLE_H
#define TANDRY_TESTS_CHANNELHANDLE_H

#include <memory>

#include "tandry.h"

namespace tandry_test {

struct ReleaseChannel {
  void operator()(ITandryFile* file) const {
    if (file != nullptr) file->Release();
  }
};
using Channel = std::unique_ptr<ITandryFile, ReleaseChannel>;

inline Channel newChannel() { return Channel(ITandryFile::CreateInstance()); }

}  // namespace tandry_test

#endif  // TANDRY_TESTS_CHANNELHANDLE_H
