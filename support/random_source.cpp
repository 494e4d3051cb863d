/*
 * Puts the operating system's random source behind the RandomSource interface and builds words and
 * UUID text from whichever source the caller passes. fill_words and draw_uuid_v4_text each make
 * one fill call and return at once if it fails, before using a byte. The system source holds no
 * data of its own, so one shared instance serves its callers.
 */
#include "support/random_source.hpp"

#include <bit>
#include <string_view>

#include "support/random.hpp"

namespace tolvane {
namespace {

class SystemRandomSource final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override { return random_fill(out); }
};

}  // namespace

RandomSource& system_random_source() noexcept {
  static SystemRandomSource source;
  return source;
}

bool fill_words(RandomSource& source, std::span<std::uint32_t> out) noexcept {
  // The words are filled in place as bytes and then taken as little-endian.
  const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.data()), out.size_bytes());
  if (!source.fill(bytes)) return false;
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint32_t& word : out) {
      const auto* b = reinterpret_cast<const std::uint8_t*>(&word);
      // Bytes 01 02 00 00 become 0x00000201 on either byte order. The whole value is computed
      // before word, which b points into, is overwritten.
      word = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
    }
  }
  return true;
}

std::optional<SecureString> draw_uuid_v4_text(RandomSource& source) {
  UuidBytes bytes{};
  if (!source.fill(bytes)) return std::nullopt;
  return SecureString(std::string_view(format_uuid(uuid_v4_from_random(bytes))));
}

}  // namespace tolvane
