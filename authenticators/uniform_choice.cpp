/*
 * Fills a list with raw random words, redraws those too high for an even split, and takes the
 * remainder only at the end, since the bound applies to raw words.
 */
#include "authenticators/uniform_choice.hpp"

namespace tolvane::authenticators {

std::optional<ChoiceList> uniform_choices(RandomSource& source, std::size_t count, std::uint32_t n) {
  const std::uint32_t bound = rejection_bound(n);
  ChoiceList words(count);
  if (!fill_words(source, words)) return std::nullopt;
  // Positions whose word was rejected, redrawn together round by round.
  std::vector<std::size_t> redraw;
  for (std::size_t i = 0; i < count; ++i) {
    if (words[i] >= bound) redraw.push_back(i);
  }
  ChoiceList fresh;
  while (!redraw.empty()) {
    fresh.resize(redraw.size());
    if (!fill_words(source, fresh)) return std::nullopt;
    std::size_t still = 0;
    for (std::size_t k = 0; k < redraw.size(); ++k) {
      words[redraw[k]] = fresh[k];
      // Shortens the list in place: `still` never passes `k`, so positions not yet read are not
      // overwritten.
      if (fresh[k] >= bound) redraw[still++] = redraw[k];
    }
    redraw.resize(still);
  }
  for (std::uint32_t& word : words) word %= n;
  return words;
}

}  // namespace tolvane::authenticators
