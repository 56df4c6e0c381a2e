/*
 * Aligned memory from posix_memalign, whose alignment must be a power of two and a multiple of
 * sizeof(void*).
 */
#include <cstdlib>

#include "platform/pagememory.h"

namespace tool {

void* allocateAligned(std::size_t bytes, std::size_t alignment) {
  void* memory = nullptr;
  if (posix_memalign(&memory, alignment, bytes) != 0) return nullptr;
  return memory;
}

void freeAligned(void* memory) { std::free(memory); }

}  // namespace tool
