#include "keepass/format/expat_memory.hpp"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "support/secure_memory.hpp"

namespace tolvane::keepass {
namespace {

// Each block carries its size in a header of one maximal alignment unit, so it
// can be wiped whole when it goes back.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t& size_of_block(void* user) noexcept {
  return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(user) - kHeader);
}

void* block_malloc(std::size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(kHeader + size));
  if (raw == nullptr) return nullptr;
  *reinterpret_cast<std::size_t*>(raw) = size;
  return raw + kHeader;
}

void block_free(void* user) {
  if (user == nullptr) return;
  const std::size_t size = size_of_block(user);
  void* raw = static_cast<unsigned char*>(user) - kHeader;
  secure_wipe(raw, kHeader + size);
  std::free(raw);
}

// Never grows in place: the old block is copied, wiped and freed.
void* block_realloc(void* user, std::size_t size) {
  if (user == nullptr) return block_malloc(size);
  void* moved = block_malloc(size);
  if (moved == nullptr) return nullptr;  // expat keeps the old block
  const std::size_t old_size = size_of_block(user);
  std::memcpy(moved, user, old_size < size ? old_size : size);
  block_free(user);
  return moved;
}

constexpr XML_Memory_Handling_Suite kSuite = {block_malloc, block_realloc, block_free};

}  // namespace

const XML_Memory_Handling_Suite& wiping_expat_memory() noexcept { return kSuite; }

}  // namespace tolvane::keepass
