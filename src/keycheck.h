// The one check of a host's key before anything is looked up under it,
// made by Create and Open and by the tandry command alike (which includes
// this header): its bytes must be text in UTF-8, and it may hold no more
// ASCII letters than the system's names of its objects have room for.
// Header-only and without Qt, so that a program built on the shared
// library, whose internals are hidden, checks with the same code.
#ifndef TANDRY_KEYCHECK_H
#define TANDRY_KEYCHECK_H

#include "keynames.h"

namespace tandry {

enum class KeyFault {
  None,
  // Bytes that are not UTF-8: Qt makes the names of a key's objects from
  // the key as text, so two keys that differ only in such bytes could name
  // one channel in a host that decodes them with replacement characters
  // (as the command line does).
  NotText,
  // More letters than kMaxKeyLetters: the control segment's name, the
  // longest, would not fit in a file name, which Linux requires and
  // Windows would otherwise cut to the ring's name.
  TooLong,
};

// The characters of `key` that make the names of its objects longer: Qt
// names them after the key's ASCII letters (a-z, A-Z) and a hash of fixed
// length, so every other byte is free.
inline int keyLetters(const char* key) {
  int letters = 0;
  for (const char* at = key; at != nullptr && *at != 0; ++at) {
    const char c = *at;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ++letters;
  }
  return letters;
}

// True when `key` is UTF-8: the shortest form of every code point up to
// U+10FFFF, no surrogates. A null key counts as text.
inline bool keyIsText(const char* key) {
  if (key == nullptr) return true;
  const auto* byte = reinterpret_cast<const unsigned char*>(key);
  while (*byte != 0) {
    const unsigned lead = *byte++;
    if (lead < 0x80) continue;
    int follow = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      follow = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
      return false;
    }
    for (int i = 0; i < follow; ++i, ++byte) {
      const unsigned next = *byte;
      if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF))
        return false;
    }
  }
  return true;
}

// What is wrong with `key`, if anything; an empty or null key is refused
// later, where its missing name is found.
inline KeyFault keyFault(const char* key) {
  if (!keyIsText(key)) return KeyFault::NotText;
  if (keyLetters(key) > kMaxKeyLetters) return KeyFault::TooLong;
  return KeyFault::None;
}

}  // namespace tandry

#endif  // TANDRY_KEYCHECK_H
