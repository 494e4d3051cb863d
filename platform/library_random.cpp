/*
 * Forwards each draw to the operating system's source, unless the test seam makes it report
 * failure first.
 */
#include "platform/library_random.hpp"

#include "platform/test_seams.hpp"

namespace tolvane::platform {
namespace {

class LibraryRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> out) noexcept override {
    TOLVANE_TEST_SEAM(if (test_seams::random_source_broken()) return false;)
    return system_random_source().fill(out);
  }
};

}  // namespace

RandomSource& library_random_source() noexcept {
  // Built on first use, so other static initialisers may call this.
  static LibraryRandom source;
  return source;
}

}  // namespace tolvane::platform
