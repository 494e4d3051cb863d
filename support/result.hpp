/*
 * Holds either a value or an error in one variant, with index 0 for success and index 1 for
 * failure. A function returns a plain value or fail(error), and the two implicit constructors turn
 * either into a Result. Callers check ok() first, because reading the side that is not held throws
 * std::bad_variant_access.
 */
#pragma once
// Errors are values: a function that can fail returns Result<T, E>.

#include <type_traits>
#include <utility>
#include <variant>

namespace tolvane {

template <class E>
struct Failure {
  E error;
};
template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  // fail() does not know T or the final error type; this converts its error to E and drops out of
  // overload resolution when E cannot be built from it.
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failure) : state_(std::in_place_index<1>, E(std::move(failure.error))) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, E> state_;
};

// Result of a function that returns nothing on success.
struct Ok {};
inline constexpr Ok ok_value{};
template <class E>
using Status = Result<Ok, E>;

}  // namespace tolvane
