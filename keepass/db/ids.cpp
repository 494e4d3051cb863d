#include "keepass/db/ids.hpp"

#include <cstring>

#include "support/random_source.hpp"

namespace tolvane::keepass {
namespace {

// The key of the model's hash maps, drawn once per process so that a file's
// identifiers cannot be chosen to collide. It belongs to no request and
// changes no output, so it comes from the system source, not a request's;
// should that draw fail, the maps still work with a fixed key.
std::uint64_t process_seed() noexcept {
  static const std::uint64_t seed = [] {
    std::uint8_t b[8] = {};
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    if (system_random_source().fill(b)) std::memcpy(&s, b, sizeof s);
    return s;
  }();
  return seed;
}

std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 31;
  x *= 0x7FB5D329728EA185ull;
  x ^= x >> 27;
  x *= 0x81DADEF4BC2DD44Dull;
  x ^= x >> 33;
  return x;
}

}  // namespace

std::uint64_t keyed_hash(const void* data, std::size_t size) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint64_t h = process_seed() ^ (size * 0x9E3779B97F4A7C15ull);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    h = mix(h ^ w) + 0x632BE59BD9B4E019ull;
  }
  std::uint64_t tail = 0;
  for (std::size_t k = 0; i < size; ++i, ++k) tail |= static_cast<std::uint64_t>(p[i]) << (8 * k);
  return mix(h ^ tail ^ process_seed());
}

}  // namespace tolvane::keepass
