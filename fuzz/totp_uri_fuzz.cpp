// The one-time-password import on any text: no fault, every accepted entry
// passes the entry rules (up to a secret that upper-casing lengthens past its
// limit), and a URI and the bare-secret form agree on the secret's rules.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/import_fuzz_checks.hpp"
#include "import/totp_uri.hpp"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = imports::import_totp_uri(text);
  if (entry) {
    JsonObject with_id = entry->clone();
    with_id.set("id", "00000000-0000-4000-8000-000000000000");
    fuzz::check_imported_totp(JsonValue(std::move(with_id)));
  }
  // The text as the secret parameter of a URI is read as the bare secret is,
  // when the URI keeps it whole: nothing the parser trims or drops (bytes up
  // to space, DEL) and nothing the query reads apart ("&", "#", "%", "+").
  const bool kept_whole =
      !text.empty() && text.find_first_of("&#%+\x7F") == std::string_view::npos &&
      std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
  if (kept_whole) {
    const auto bare = imports::check_import_totp_secret(text);
    const auto in_uri = imports::import_totp_uri("otpauth://totp/a?secret=" + std::string(text));
    fuzz::check(bare.ok() == in_uri.ok());
    if (bare) fuzz::check(bare->view() == in_uri->find("secret")->as_string()->view());
  }
  return 0;
}
