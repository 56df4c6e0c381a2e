/*
 * Aligned memory from _aligned_malloc, which must go back through _aligned_free, never free().
 */
#include <malloc.h>

#include "platform/pagememory.h"

namespace tool {

void* allocateAligned(std::size_t bytes, std::size_t alignment) {
  return _aligned_malloc(bytes, alignment);
}

void freeAligned(void* memory) { _aligned_free(memory); }

}  // namespace tool
