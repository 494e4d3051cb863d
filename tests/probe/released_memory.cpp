#include "released_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/os/memory.hpp"

namespace tolvane::testing {

namespace {

constexpr std::size_t kCapacity = std::size_t{256} << 20;

thread_local bool recording = false;
thread_local ReleasedBytes* kept = nullptr;

}  // namespace

void ReleasedBytes::Unmap::operator()(unsigned char* region) const noexcept {
  os::release_zeroed_region(region, kCapacity);
}

void keep_released_block(const void* block, std::size_t size) noexcept {
  if (!recording || block == nullptr) return;
  if (kCapacity - kept->size_ < size) {
    kept->overflowed_ = true;
    return;
  }
  std::memcpy(kept->region_.get() + kept->size_, block, size);
  kept->size_ += size;
  ++kept->blocks_;
}

bool ReleasedBytes::holds(std::span<const std::uint8_t> pattern) const {
  const unsigned char* begin = region_.get();
  const unsigned char* end = begin + size_;
  return !pattern.empty() && std::search(begin, end, pattern.begin(), pattern.end()) != end;
}

bool ReleasedBytes::holds(std::string_view pattern) const {
  return holds(std::span(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size()));
}

bool ReleasedBytes::all_zero() const {
  return std::all_of(region_.get(), region_.get() + size_, [](unsigned char b) { return b == 0; });
}

ReleasedBytes released_during(const std::function<void()>& operation) {
  ReleasedBytes released;
  void* region = os::allocate_zeroed_region(kCapacity, false);
  if (region == nullptr) throw std::bad_alloc();
  released.region_.reset(static_cast<unsigned char*>(region));
  kept = &released;
  {
    // Recording stops however the operation ends, so a throwing operation
    // leaves no later release writing into the probe's region.
    struct StopRecording {
      ~StopRecording() {
        recording = false;
        kept = nullptr;
      }
    } stop;
    recording = true;
    operation();
  }
  return released;
}

}  // namespace tolvane::testing

// Allocation through malloc, so that delete can keep each block before freeing
// it. A new block is zeroed whole (its usable size, slack included), so what a
// released block holds was written while it was allocated, never left there by
// an earlier owner of the same memory (a test's own plain copy of a secret,
// say, freed before the operation watched).
namespace {
// calloc clears the whole usable block and skips memory fresh from the system.
void* zeroed_block(std::size_t size) noexcept { return std::calloc(1, size == 0 ? 1 : size); }
}  // namespace

void operator delete(void* block, std::size_t size) noexcept {
  tolvane::testing::keep_released_block(block, size);
  std::free(block);
}
void operator delete(void* block) noexcept {
  if (block != nullptr) tolvane::testing::keep_released_block(block, malloc_usable_size(block));
  std::free(block);
}
void* operator new(std::size_t size) {
  if (void* block = zeroed_block(size)) return block;
  throw std::bad_alloc();
}
// The nothrow form too (std::stable_sort's temporary buffer uses it): left to
// the runtime, its blocks would come back through the delete above to free().
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return zeroed_block(size); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
