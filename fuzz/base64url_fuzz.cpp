// The strict base64url decoder accepts exactly the canonical encodings: any
// accepted text encodes back to itself, and any bytes survive a round trip.
// The padded standard decoder is held to the same, and its reasoned form must
// agree with it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "support/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text = tolvane::as_text(bytes);

  if (const auto decoded = tolvane::base64url_decode(text)) {
    if (tolvane::base64url_encode(*decoded) != text) std::abort();
  }

  const auto round_trip = tolvane::base64url_decode(tolvane::base64url_encode(bytes));
  if (!round_trip || !std::equal(round_trip->begin(), round_trip->end(), bytes.begin(), bytes.end())) std::abort();

  const auto standard = tolvane::base64_decode(text);
  const auto checked = tolvane::base64_decode_checked(text);
  if (standard.has_value() != checked.ok()) std::abort();
  if (standard && tolvane::base64_encode(*standard) != text) std::abort();
  if (!checked.ok() && tolvane::base64_error_message(checked.error()).empty()) std::abort();
  return 0;
}
