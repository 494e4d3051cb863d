#pragma once
// The memory-hard work area of Argon2: libargon2's allocation and release
// callbacks, backed by the OS layer's zeroed regions.

#include <cstddef>
#include <cstdint>

namespace tolvane::crypto {

// A zero-filled region of `bytes` from the OS layer, on large pages when the
// argon2_hash call running on this thread asks for them. libargon2's codes:
// ARGON2_OK, or ARGON2_MEMORY_ALLOCATION_ERROR when the OS refuses.
int allocate_argon2_work_area(std::uint8_t** memory, std::size_t bytes);

// Hands an area from allocate_argon2_work_area back to the OS with no key
// material left in it: an area libargon2 has not already cleared is
// overwritten with zeros first. nullptr is ignored.
void release_argon2_work_area(std::uint8_t* memory, std::size_t bytes);

}  // namespace tolvane::crypto
