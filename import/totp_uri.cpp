/*
 * Turns an otpauth URI or a bare secret into a one-time-code entry. import_totp_uri picks the
 * route by the text's prefix; both routes pass the secret through check_import_totp_secret and
 * build the entry with entry_with, the bare one with fixed settings. The URI route reads its query
 * into TotpParameters and its path through decode_totp_label, then accepts a short list of
 * algorithms, digit counts and periods. The first failed check ends the import with its own error.
 */
#include "import/totp_uri.hpp"

#include <cstdint>
#include <optional>

#include "core/document/members.hpp"
#include "core/document/text_checks.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"
#include "support/url/form_urlencoded.hpp"
#include "support/url/url.hpp"

namespace tolvane::imports {

namespace {

constexpr std::size_t kMaxUriUnits = 8'192;
constexpr std::size_t kMaxSecretUnits = 1'024;
constexpr std::size_t kMaxPadding = 6;

bool is_uri_form(std::string_view text) noexcept {
  constexpr std::string_view kPrefix = "otpauth://";
  if (text.size() < kPrefix.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c) != kPrefix[i]) return false;
  }
  return true;
}

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parameters the import reads; a repeated name keeps its last value.
struct TotpParameters {
  // Null means the parameter is absent. The pointers refer to values inside the pairs given to the
  // constructor, so those pairs must outlive this object.
  const SecureString* secret = nullptr;
  const SecureString* issuer = nullptr;
  const SecureString* algorithm = nullptr;
  const SecureString* digits = nullptr;
  const SecureString* period = nullptr;

  explicit TotpParameters(const FormPairs& pairs) noexcept {
    for (const FormPair& pair : pairs) {
      const std::string_view name = pair.name.view();
      if (name == "secret") secret = &pair.value;
      if (name == "issuer") issuer = &pair.value;
      if (name == "algorithm") algorithm = &pair.value;
      if (name == "digits") digits = &pair.value;
      if (name == "period") period = &pair.value;
    }
  }
};

// The fallback stands in for an absent parameter, not an empty one: "digits=" yields an empty
// text, which the caller then refuses instead of reading it as 6.
std::string_view value_or(const SecureString* value, std::string_view fallback) noexcept {
  return value != nullptr ? value->view() : fallback;
}

JsonObject entry_with(SecureString secret, std::string_view algorithm, std::uint64_t digits, std::uint64_t period) {
  JsonObject entry;
  entry.set(member::kSecret, JsonValue(std::move(secret)));
  entry.set(member::kAlgorithm, algorithm);
  entry.set(member::kDigits, digits);
  entry.set(member::kPeriod, period);
  return entry;
}

Result<JsonObject, ApiError> import_uri(std::string_view text) {
  if (utf16_length(text) > kMaxUriUnits) return fail(api_errors::totp_uri_too_long);
  const std::optional<Url> url = url_parse(text);
  if (!url) return fail(api_errors::totp_uri_invalid);
  // The host is optional, so a URI without one compares unequal and is refused here, as is one
  // with host "hotp".
  if (url->scheme() != "otpauth" || url->host() != std::optional<std::string_view>("totp")) {
    return fail(api_errors::totp_uri_not_totp);
  }
  const FormPairs pairs = parse_form_urlencoded(url->query().value_or(""));
  const TotpParameters parameters(pairs);
  if (parameters.secret == nullptr || parameters.secret->empty()) return fail(api_errors::totp_uri_no_secret);

  std::string_view path = url->path();
  while (path.starts_with('/')) path.remove_prefix(1);
  auto label = decode_totp_label(path);
  if (!label) return fail(label.error());
  // The account and issuer views below borrow from the label and the pairs, so both must live
  // until the entry is filled.
  const std::string_view label_text = label->view();
  std::string_view account = label_text;
  std::optional<std::string_view> issuer;
  // The split follows decoding, so an escaped colon separates as well: "Shop%3A%20ann" gives
  // issuer "Shop" and account "ann". Later colons stay in the account. An issuer parameter, even
  // an empty one, wins over the label's prefix. Without a colon the whole label is the account,
  // untrimmed.
  if (const std::size_t colon = label_text.find(':'); colon != std::string_view::npos) {
    account = trim_unicode_whitespace(label_text.substr(colon + 1));
    issuer =
        parameters.issuer != nullptr ? parameters.issuer->view() : trim_unicode_whitespace(label_text.substr(0, colon));
  } else if (parameters.issuer != nullptr) {
    issuer = parameters.issuer->view();
  }

  SecureString algorithm(value_or(parameters.algorithm, "SHA1"));
  for (char& c : algorithm) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  if (algorithm.view() != "SHA1" && algorithm.view() != "SHA256" && algorithm.view() != "SHA512") {
    return fail(api_errors::totp_algorithm_unsupported);
  }
  // Digits and period are compared as text, not as numbers, so "06" is refused although its value
  // would be 6.
  const std::string_view digits = value_or(parameters.digits, "6");
  if (digits != "6" && digits != "8") return fail(api_errors::totp_digits_unsupported);
  const std::string_view period = value_or(parameters.period, "30");
  if (period != "30" && period != "60") return fail(api_errors::totp_period_unsupported);
  auto secret = check_import_totp_secret(parameters.secret->view());
  if (!secret) return fail(secret.error());

  JsonObject entry =
      entry_with(std::move(*secret), algorithm.view(), digits == "8" ? 8u : 6u, period == "60" ? 60u : 30u);
  entry.set(member::kAccountName, account);
  // A URI that names no issuer leaves the member out: the vault's entries
  // hold an issuer as text only.
  if (issuer) entry.set(member::kIssuer, *issuer);
  return entry;
}

}  // namespace

Result<JsonObject, ApiError> import_totp_uri(std::string_view text) {
  if (is_uri_form(text)) return import_uri(text);
  // The secret may hold no settings of its own, so the entry gets the same values a URI without
  // those parameters would: SHA1, 6 digits, 30 seconds.
  auto secret = check_import_totp_secret(text);
  if (!secret) return fail(secret.error());
  return entry_with(std::move(*secret), "SHA1", 6, 30);
}

Result<SecureString, ApiError> check_import_totp_secret(std::string_view text) {
  // Measured on the raw text, so separators and surrounding white space count towards the limit.
  if (utf16_length(text) > kMaxSecretUnits) return fail(api_errors::totp_secret_too_long);
  std::optional<SecureString> normalized = core::normalize_totp_secret(text);
  if (!normalized || normalized->empty()) return fail(api_errors::totp_secret_invalid);
  const std::string_view secret = normalized->view();
  // Ends as the length without the trailing "=" run: for "MZXW6===" it is 5, leaving 3 of padding.
  // An "=" further in stays within the body and fails the alphabet test.
  std::size_t body = secret.size();
  while (body > 0 && secret[body - 1] == '=') --body;
  if (secret.size() - body > kMaxPadding) return fail(api_errors::totp_secret_invalid);
  for (std::size_t i = 0; i < body; ++i) {
    const char c = secret[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return fail(api_errors::totp_secret_invalid);
  }
  return std::move(*normalized);
}

Result<SecureString, ApiError> decode_totp_label(std::string_view label) {
  SecureString decoded;
  decoded.reserve(label.size());
  // Bytes other than "%" are copied as they are, so "+" stays a plus sign here.
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != '%') {
      decoded += label[i];
      continue;
    }
    // An escape needs three bytes from here: in "a%4" only two are left, so it is refused before
    // the reads below could pass the end.
    if (label.size() - i < 3) return fail(api_errors::totp_uri_invalid);
    const int high = hex_digit(label[i + 1]);
    const int low = hex_digit(label[i + 2]);
    if (high < 0 || low < 0) return fail(api_errors::totp_uri_invalid);
    // "%41" gives 4 * 16 + 1 = 65, the letter "A".
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked on the whole result because one character can span several escapes, as in "%C3%A9".
  if (!is_valid_utf8(decoded.view())) return fail(api_errors::totp_uri_invalid);
  return decoded;
}

}  // namespace tolvane::imports
