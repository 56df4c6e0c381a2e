// The key's length as the system's names count it, for hosts that check a
// key before they hand it to Create or Open.
#include "keycheck.h"
#include "tandry_host.h"

extern "C" {

int TandryKeyLetters(const char* key) {
  if (key == nullptr) return -1;
  return tandry::keyLetters(key);
}

}  // extern "C"
