// One channel object of the test's own process, given back through Release
// however the test ends: a failed assertion returns from the test at once,
// and an object left behind would keep its segments attached.
#ifndef TANDRY_TESTS_CHANNEL_H
#define TANDRY_TESTS_CHANNEL_H

#include "tandry.h"

namespace tandry_test {

class Channel {
 public:
  Channel() : object_(ITandryFile::CreateInstance()) {}
  ~Channel() {
    if (object_ != nullptr) object_->Release();
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // A moved channel passes its object on; the one it replaces is released.
  Channel(Channel&& other) noexcept : object_(other.object_) {
    other.object_ = nullptr;
  }
  Channel& operator=(Channel&& other) noexcept {
    if (this != &other) {
      if (object_ != nullptr) object_->Release();
      object_ = other.object_;
      other.object_ = nullptr;
    }
    return *this;
  }

  ITandryFile* operator->() const { return object_; }
  ITandryFile* get() const { return object_; }
  // Gives the object back now and returns what Release returned; the
  // channel holds no object after that.
  int release() {
    const int result = object_->Release();
    object_ = nullptr;
    return result;
  }

 private:
  ITandryFile* object_;
};

}  // namespace tandry_test

#endif  // TANDRY_TESTS_CHANNEL_H
