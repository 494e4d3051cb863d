#pragma once
// Sets the reopening bound for one test and puts the shipped bound back.

#include <cstddef>

#include "core/vault/reopening_bound.hpp"

namespace tolvane::core::test {

class ReopeningBound {
 public:
  explicit ReopeningBound(std::size_t bound) { detail::set_reopening_bound(bound); }
  ~ReopeningBound() { detail::set_reopening_bound(kMaxReopenableFileSize); }
  ReopeningBound(const ReopeningBound&) = delete;
  ReopeningBound& operator=(const ReopeningBound&) = delete;
  void set(std::size_t bound) { detail::set_reopening_bound(bound); }
};

}  // namespace tolvane::core::test
