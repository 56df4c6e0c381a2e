// The tandry command's look past the public interface.
#include "toolsupport.h"

int tandryRingAttachCount(ITandryFile* file) {
  (void)file;
  return -1;
}
