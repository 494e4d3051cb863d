// Windows: committed virtual memory; large pages only when the process holds
// the lock-memory privilege, which a library cannot assume, so VirtualAlloc
// falls back to normal pages.
#include <windows.h>

#include "support/os/memory.hpp"

namespace tolvane::os {

void* allocate_zeroed_region(std::size_t bytes, bool huge_pages) noexcept {
  if (bytes == 0) return nullptr;
  if (huge_pages) {
    const SIZE_T large = GetLargePageMinimum();
    if (large != 0) {
      const SIZE_T size = (bytes + large - 1) / large * large;
      void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE);
      if (p != nullptr) return p;
    }
  }
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void release_zeroed_region(void* region, std::size_t) noexcept {
  // MEM_RELEASE frees the whole allocation, whatever its size.
  if (region == nullptr) return;
  VirtualFree(region, 0, MEM_RELEASE);
}

void advise_huge_pages(void*, std::size_t) noexcept {
  // Large pages cannot be added to an existing allocation on Windows.
}

}  // namespace tolvane::os
