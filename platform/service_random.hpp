#pragma once
// The request's random source in the shapes the services draw from. A draw
// fails when the source fails, or, in the test build, while the test seam
// says the source is broken.

#include <cstdint>
#include <span>

#include "authenticators/uniform_choice.hpp"
#include "items/item_request.hpp"
#include "platform/test_seams.hpp"
#include "support/service_context.hpp"

namespace tolvane::platform {

class ServiceRandom final : public items::RandomSource, public authenticators::RandomWords {
 public:
  explicit ServiceRandom(const ServiceContext& context) noexcept : source_(context.random) {}

  bool fill(std::span<std::uint8_t> out) noexcept override {
    TOLVANE_TEST_SEAM(if (test_seams::random_source_broken()) return false;)
    return source_.fill(out);
  }
  bool draw(std::span<std::uint32_t> out) override {
    return fill(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size_bytes()));
  }

 private:
  const tolvane::RandomSource& source_;
};

}  // namespace tolvane::platform
