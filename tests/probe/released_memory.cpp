#include "released_memory.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace tolvane::testing {
namespace {

constexpr std::size_t kCapacity = std::size_t{256} << 20;

thread_local bool recording = false;
thread_local std::vector<unsigned char>* kept = nullptr;
thread_local std::size_t kept_blocks = 0;
thread_local bool kept_overflowed = false;

}  // namespace

void keep_released_block(const void* block, std::size_t size) noexcept {
  if (!recording || block == nullptr) return;
  if (kept->capacity() - kept->size() < size) {
    kept_overflowed = true;
    return;
  }
  const auto* bytes = static_cast<const unsigned char*>(block);
  kept->insert(kept->end(), bytes, bytes + size);  // within capacity: allocates nothing
  ++kept_blocks;
}

bool ReleasedBytes::holds(std::span<const std::uint8_t> pattern) const {
  return !pattern.empty() && std::search(bytes_.begin(), bytes_.end(), pattern.begin(), pattern.end()) != bytes_.end();
}

bool ReleasedBytes::holds(std::string_view pattern) const {
  return holds(std::span(reinterpret_cast<const std::uint8_t*>(pattern.data()), pattern.size()));
}

bool ReleasedBytes::all_zero() const {
  return std::all_of(bytes_.begin(), bytes_.end(), [](unsigned char b) { return b == 0; });
}

ReleasedBytes released_during(const std::function<void()>& operation) {
  ReleasedBytes released;
  released.bytes_.reserve(kCapacity);
  kept = &released.bytes_;
  kept_blocks = 0;
  kept_overflowed = false;
  {
    // Recording stops however the operation ends, so a throwing operation
    // leaves no later release writing into the released vector.
    struct StopRecording {
      ~StopRecording() {
        recording = false;
        kept = nullptr;
      }
    } stop;
    recording = true;
    operation();
  }
  released.blocks_ = kept_blocks;
  released.overflowed_ = kept_overflowed;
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
