#include "keepass/format/expat_memory.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "support/secure_memory.hpp"

namespace tolvane::keepass {
namespace {

// Each block carries its size in a header of one maximal alignment unit, so it
// can be wiped whole when it goes back. Blocks come from operator new and go
// back through operator delete (the unsized form, which every compiler
// declares), like the program's other heap blocks, so a replacement of the
// global allocation functions (the tests' released-memory probe is one) sees
// expat's blocks as well.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t& size_of_block(void* user) noexcept {
  return *reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(user) - kHeader);
}

void* block_malloc(std::size_t size) {
  if (size > SIZE_MAX - kHeader) return nullptr;
  unsigned char* raw = nullptr;
  try {
    // The plain form, the one every replacement of the allocation functions
    // provides; expat is told of a refusal by nullptr.
    raw = static_cast<unsigned char*>(::operator new(kHeader + size));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  *reinterpret_cast<std::size_t*>(raw) = size;
  return raw + kHeader;
}

void block_free(void* user) {
  if (user == nullptr) return;
  const std::size_t size = size_of_block(user);
  void* raw = static_cast<unsigned char*>(user) - kHeader;
  secure_wipe(raw, kHeader + size);
  ::operator delete(raw);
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
