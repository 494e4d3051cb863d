#pragma once
// A hint to the processor to start loading memory that is read soon after,
// for loops over data scattered on the heap. It changes nothing of what the
// program computes. The one place the compiler's intrinsic is named (GCC and
// clang, mingw-w64 included, provide it).

namespace tolvane {

inline void prefetch_for_read(const void* address) noexcept { __builtin_prefetch(address); }

}  // namespace tolvane
