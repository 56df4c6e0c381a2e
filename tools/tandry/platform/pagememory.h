// Memory aligned to the page, for the chunks that the file threads read
// into and write from (a direct read wants its buffer on a page).
#ifndef TANDRY_TOOL_PAGEMEMORY_H
#define TANDRY_TOOL_PAGEMEMORY_H

#include <cstddef>

namespace tool {

// `bytes` (a multiple of `alignment`) aligned to `alignment`; null when the
// system gives none.
void* allocateAligned(std::size_t bytes, std::size_t alignment);
// Gives back what allocateAligned gave; null is ignored.
void freeAligned(void* memory);

}  // namespace tool

#endif  // TANDRY_TOOL_PAGEMEMORY_H
