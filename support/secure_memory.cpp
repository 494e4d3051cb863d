#include "support/secure_memory.hpp"

#include <cstring>

namespace tolvane {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // The barrier tells the compiler the zeroed memory is observed, so the
  // memset cannot be removed as a dead store.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace tolvane
