#pragma once
// What the import tests share: a random source whose every identifier
// differs (each byte drawn is one more than the last), a fixed clock reading,
// and reading members of the items the readers make.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/json/json_value.hpp"
#include "support/random_source.hpp"
#include "support/service_context.hpp"
#include "support/time.hpp"

namespace tolvane::imports::testing {

class SequenceRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    if (fills_ >= fail_from_) return false;
    ++fills_;
    for (auto& b : out) {
      b = static_cast<std::uint8_t>(next_ * 131u + (next_ >> 8) * 7u);
      ++next_;
    }
    return true;
  }
  void fail_from(std::size_t fill) noexcept { fail_from_ = fill; }
  std::size_t fills() const noexcept { return fills_; }

 private:
  std::uint64_t next_ = 0;
  std::size_t fills_ = 0;
  std::size_t fail_from_ = SIZE_MAX;
};

// 2024-01-02T03:04:05.678Z
inline constexpr UtcDateTime kFixedNow{1'704'164'645'678};
inline constexpr std::string_view kFixedNowText = "2024-01-02T03:04:05.678Z";

inline std::string text_of(const JsonValue& value, std::string_view name) {
  const JsonValue* member = value.find(name);
  return member != nullptr && member->is_string() ? std::string(member->as_string()->view()) : std::string("<none>");
}

}  // namespace tolvane::imports::testing
