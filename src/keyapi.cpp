// The key's length as the system's names count it, for hosts that check a
// key before they hand it to Create or Open.
#include "keyobjects.h"
#include "sharedkey.h"
#include "tandry_host.h"

extern "C" {

int TandryKeyLetters(const char* key) {
  if (key == nullptr) return -1;
  // Nothing may leave the library by throwing (Qt reports an allocation
  // failure so).
  try {
    return tandry::keyNameLetters(tandry::keyText(key));
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
