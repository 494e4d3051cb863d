// The one-time-code, folder and settings rules of the document validation.

#include <array>

#include "core/document/json_checks.hpp"
#include "core/document/validation.hpp"
#include "support/text.hpp"

namespace tolvane::core {
namespace {

constexpr std::size_t kMaxExcludedHosts = 250;
constexpr std::size_t kMaxExcludedHostUnits = 253;
constexpr std::array<std::string_view, 3> kTotpAlgorithms = {"SHA1", "SHA256", "SHA512"};
constexpr std::array<std::string_view, 3> kBrowsers = {"chrome", "firefox", "other"};

bool totp_config(const JsonValue& value) {
  const JsonObject* o = value.as_object();
  if (!o || !checks::optional_texts(*o, {"id", "label"})) return false;
  const SecureString* secret = checks::required_text(*o, "secret", false);
  if (!secret || !check_totp_secret(secret->view())) return false;
  if (!checks::optional_texts(*o, {"issuer", "accountName"})) return false;
  if (const JsonValue* v = o->find("algorithm"); v && !checks::is_word(*v, kTotpAlgorithms)) return false;
  if (const JsonValue* v = o->find("digits")) {
    const std::uint64_t* n = v->as_unsigned();
    if (!n || (*n != 6 && *n != 8)) return false;
  }
  if (const JsonValue* v = o->find("period")) {
    const std::uint64_t* n = v->as_unsigned();
    if (!n || (*n != 30 && *n != 60)) return false;
  }
  return true;
}

bool folder(const JsonValue& value) noexcept {
  const JsonObject* o = value.as_object();
  if (!o || !checks::required_texts(*o, {"id", "name", "createdAt", "updatedAt"})) return false;
  const JsonValue* parent = o->find("parentId");
  return !parent || checks::null_or_text(*parent);
}

bool excluded_hosts(const JsonArray& hosts) {
  for (const JsonValue& h : hosts) {
    const SecureString* s = h.as_string();
    if (!s || is_blank(s->view()) || utf16_length(s->view()) > kMaxExcludedHostUnits) return false;
  }
  return true;
}

bool extension_pairings(const JsonValue& value) noexcept {
  const JsonArray* a = value.as_array();
  if (!a) return false;
  for (const JsonValue& e : *a) {
    const JsonObject* o = e.as_object();
    if (!o || !checks::required_texts(*o, {"id", "key", "label", "createdAt"}) ||
        !checks::required_word(*o, "browser", kBrowsers))
      return false;
    const JsonValue* version = o->find("protocolVersion");
    const std::uint64_t* n = version ? version->as_unsigned() : nullptr;
    if (!n || (*n != 1 && *n != 2)) return false;
  }
  return true;
}

bool recovery(const JsonValue& value) noexcept {
  const JsonObject* o = value.as_object();
  return o && checks::optional_unsigned_in(*o, "trashRetentionDays", 0, 3'650) &&
         checks::optional_unsigned_in(*o, "automaticSnapshotIntervalHours", 1, 720) &&
         checks::optional_unsigned_in(*o, "automaticSnapshotRetentionDays", 1, 3'650) &&
         checks::optional_unsigned_in(*o, "maxAutomaticSnapshots", 1, 500) &&
         checks::optional_unsigned_in(*o, "restoreVerificationIntervalDays", 1, 365);
}

bool settings(const JsonValue& value) {
  const JsonObject* o = value.as_object();
  if (!o || !checks::optional_text(*o, "extensionPairingKey")) return false;
  if (const JsonValue* v = o->find("extensionPairings"); v && !extension_pairings(*v)) return false;
  if (const JsonValue* v = o->find("recovery"); v && !recovery(*v)) return false;
  if (const JsonValue* v = o->find("autofill")) {
    if (!v->is_object()) return false;
    if (const JsonValue* hosts = v->find("excludedHosts")) {
      const JsonArray* a = hosts->as_array();
      if (!a || a->size() > kMaxExcludedHosts || !excluded_hosts(*a)) return false;
    }
  }
  return true;
}

}  // namespace

Status<CoreError> check_totp_config(const JsonValue& value) { return checks::status_of(totp_config(value)); }

Status<CoreError> check_totp_algorithm(const JsonValue& value) {
  return checks::status_of(checks::is_word(value, kTotpAlgorithms));
}

Status<CoreError> check_vault_folder(const JsonValue& value) { return checks::status_of(folder(value)); }

Status<CoreError> check_vault_settings(const JsonValue& value) { return checks::status_of(settings(value)); }

Status<CoreError> check_excluded_hosts(const JsonArray& hosts) { return checks::status_of(excluded_hosts(hosts)); }

}  // namespace tolvane::core
