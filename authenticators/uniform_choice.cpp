#include "authenticators/uniform_choice.hpp"

#include "support/random.hpp"

namespace tolvane::authenticators {

bool OsRandomWords::draw(std::span<std::uint32_t> out) { return random_fill_u32(out); }

std::optional<ChoiceList> uniform_choices(RandomWords& source, std::size_t count, std::uint32_t n) {
  const std::uint32_t bound = rejection_bound(n);
  ChoiceList words(count);
  if (!source.draw(words)) return std::nullopt;
  // Positions whose word was rejected, redrawn together round by round.
  std::vector<std::size_t> redraw;
  for (std::size_t i = 0; i < count; ++i) {
    if (words[i] >= bound) redraw.push_back(i);
  }
  ChoiceList fresh;
  while (!redraw.empty()) {
    fresh.resize(redraw.size());
    if (!source.draw(fresh)) return std::nullopt;
    std::size_t still = 0;
    for (std::size_t k = 0; k < redraw.size(); ++k) {
      words[redraw[k]] = fresh[k];
      if (fresh[k] >= bound) redraw[still++] = redraw[k];
    }
    redraw.resize(still);
  }
  for (std::uint32_t& word : words) word %= n;
  return words;
}

}  // namespace tolvane::authenticators
