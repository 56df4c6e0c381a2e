// The tandry command's look past the public interface.
#include "toolsupport.h"

#include "sharedkey.h"
#include "tandryfileimp.h"

int tandryRingAttachCount(ITandryFile* file) {
  // Every object that CreateInstance hands out is a TandryFileImp; anything
  // else has no channel that this library knows.
  const auto* imp = dynamic_cast<const TandryFileImp*>(file);
  return imp != nullptr ? imp->RingAttachCount() : -1;
}

int tandryMaxKeyLength() { return tandry::maxKeyLength(); }
