#pragma once
// Released-memory probe for tests: while an operation runs, the bytes of every
// heap block that this thread gives back through operator delete are kept, so
// that a test can search them for a secret once the operation is over.
//
// A test program that uses it compiles released_memory.cpp in, which replaces
// the global operator new and delete (routing them through malloc and free).

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace tolvane::testing {

class ReleasedBytes {
 public:
  // True when some released block held `pattern` (blocks are kept end to end,
  // so patterns are chosen long and distinctive enough not to arise across two).
  bool holds(std::span<const std::uint8_t> pattern) const;
  bool holds(std::string_view pattern) const;
  // True when every released byte was zero.
  bool all_zero() const;
  // The number of released blocks kept.
  std::size_t blocks() const { return blocks_; }
  // True when more was released than the probe could keep; the other answers
  // then speak only of what was kept.
  bool overflowed() const { return overflowed_; }

 private:
  friend ReleasedBytes released_during(const std::function<void()>& operation);
  friend void keep_released_block(const void* block, std::size_t size) noexcept;
  struct Unmap {
    void operator()(unsigned char* region) const noexcept;
  };
  // The kept bytes, end to end, in a region mapped straight from the OS (its
  // pages are touched only as they are written): taken through operator new,
  // the whole capacity would be zeroed for every probe.
  std::unique_ptr<unsigned char, Unmap> region_;
  std::size_t size_ = 0;
  std::size_t blocks_ = 0;
  bool overflowed_ = false;
};

// Runs `operation` and keeps what this thread released meanwhile (up to 256 MiB).
// An exception from `operation` passes through, with recording stopped.
ReleasedBytes released_during(const std::function<void()>& operation);

}  // namespace tolvane::testing
