// Linux: anonymous private mappings, transparent huge pages on request.
#include <sys/mman.h>

#include <cstdint>

#include "support/os/memory.hpp"

namespace tolvane::os {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t page_round(std::size_t bytes, std::size_t page) noexcept { return (bytes + page - 1) / page * page; }

}  // namespace

void* allocate_zeroed_region(std::size_t bytes, bool huge_pages) noexcept {
  if (bytes == 0 || bytes > (std::size_t{1} << 46)) return nullptr;
  if (bytes < kHugePage) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Huge pages need 2 MiB alignment: map one huge page more than needed and
  // give back the unaligned head and the tail.
  const std::size_t size = page_round(bytes, kHugePage);
  const std::size_t span = size + kHugePage;
  void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto base = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (base + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::size_t head = aligned - base;
  const std::size_t tail = span - head - size;
  if (head != 0) ::munmap(raw, head);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + size), tail);
  void* region = reinterpret_cast<void*>(aligned);
  // Advice only: where the kernel has no huge pages the region stays usable.
  // Without the request, huge pages are refused outright so that both kinds can
  // be measured against each other.
  (void)::madvise(region, size, huge_pages ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
  return region;
}

void release_zeroed_region(void* region, std::size_t bytes) noexcept {
  if (region == nullptr || bytes == 0) return;
  // Regions of a huge page or more were rounded up to whole huge pages.
  const std::size_t size = bytes >= kHugePage ? page_round(bytes, kHugePage) : bytes;
  ::munmap(region, size);
}

void advise_huge_pages(void* memory, std::size_t bytes) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::uintptr_t last = (begin + bytes) & ~(std::uintptr_t{kHugePage} - 1);
  if (memory == nullptr || last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tolvane::os
