#pragma once
// Large working memory straight from the operating system: page-aligned and
// zero-filled when handed out. Released pages reach no other allocation before
// the OS has zeroed them; a caller whose region holds secrets overwrites them
// before it releases the region. Key derivation keeps its memory-hard work
// area here.

#include <cstddef>

namespace tolvane::os {

// `bytes` of zero-filled memory, or nullptr when the OS refuses. With
// `huge_pages` the region is aligned and advised for the OS's large pages where
// the OS allows it (fewer page faults and TLB misses on big areas); the memory
// is the same either way.
void* allocate_zeroed_region(std::size_t bytes, bool huge_pages) noexcept;

// Returns the region to the OS as it is (no second pass over memory the caller
// has already overwritten). `bytes` must be the size it was allocated with;
// nullptr is ignored.
void release_zeroed_region(void* region, std::size_t bytes) noexcept;

// Asks the OS to back the whole huge pages inside an existing allocation with
// huge pages when it faults them in (advice only; contents are unchanged).
void advise_huge_pages(void* memory, std::size_t bytes) noexcept;

}  // namespace tolvane::os
