#pragma once
// The reopening bound: the largest escaped length of a vault file's text (its
// length as embedded in a JSON string) that a request may hand out, because a
// vault.unlock request must be able to carry the file back within the request
// limit. The request interface derives it (platform/reopening_bound.hpp) and
// every core call that builds a file to hand out takes it. It has a type of
// its own so that no other size can be passed in its place, and no default:
// whoever builds a request's context names the bound it holds.

#include <cstddef>

namespace tolvane {

class ReopeningBound {
 public:
  constexpr explicit ReopeningBound(std::size_t largest_file_text) noexcept : largest_file_text_(largest_file_text) {}

  // Whether a file whose text escapes to `escaped_size` bytes may be handed out.
  [[nodiscard]] constexpr bool admits(std::size_t escaped_size) const noexcept {
    return escaped_size <= largest_file_text_;
  }

 private:
  std::size_t largest_file_text_;
};

}  // namespace tolvane
