// The hex decoders: the strict one accepts exactly the lower-case encodings of
// some bytes, the one for any case accepts a superset, and bytes survive a
// round trip.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "support/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tolvane::ByteSpan bytes(data, size);
  const auto text = tolvane::as_text(bytes);

  const auto strict = tolvane::hex_decode(text);
  const auto any_case = tolvane::hex_decode_any_case(text);
  if (strict) {
    if (tolvane::hex_encode({strict->data(), strict->size()}) != text) std::abort();
    if (!any_case || !std::equal(strict->begin(), strict->end(), any_case->begin(), any_case->end())) std::abort();
  }

  const auto round_trip = tolvane::hex_decode(tolvane::hex_encode(bytes));
  if (!round_trip || !std::equal(round_trip->begin(), round_trip->end(), bytes.begin(), bytes.end())) std::abort();
  return 0;
}
