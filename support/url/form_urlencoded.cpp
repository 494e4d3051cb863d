/*
 * Splits a query into name and value pairs and decodes each half separately. Splitting comes
 * first, so an encoded "%26" or "%3D" becomes text inside a name or value, not a separator.
 */
#include "support/url/form_urlencoded.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "support/text.hpp"
#include "support/url/url_encoding.hpp"

namespace tolvane {

namespace {

// One name or value: '+' read as a space, then percent-decoded, then read
// as UTF-8.
SecureString decode_form_text(std::string_view text) {
  SecureString spaced(text);
  // This must run before percent-decoding, so that "a+b%2Bc" becomes "a b+c" and keeps its encoded
  // plus.
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  SecureString decoded;
  decoded.reserve(text.size());
  url_detail::append_percent_decoded(decoded, spaced.view());
  if (is_valid_utf8(decoded.view())) return decoded;
  return utf8_lossy_secret(std::span(reinterpret_cast<const std::uint8_t*>(decoded.data()), decoded.size()));
}

}  // namespace

FormPairs parse_form_urlencoded(std::string_view text) {
  FormPairs pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == std::string_view::npos ? text.size() : amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    FormPair pair;
    pair.name = decode_form_text(piece.substr(0, eq));
    // "a=b=c" gives the value "b=c", and a piece without '=' becomes a name with an empty value.
    pair.value = decode_form_text(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

}  // namespace tolvane
