// The one-time-code, folder and settings rules of the document validation.

#include <array>

#include "core/document/json_checks.hpp"
#include "core/document/members.hpp"
#include "core/document/validation.hpp"
#include "support/text.hpp"

namespace tolvane::core {
namespace {

constexpr std::size_t kMaxExcludedHosts = 250;
// Counted in UTF-16 units, like the other text limits, so a non-ASCII host may take more bytes
// than this.
constexpr std::size_t kMaxExcludedHostUnits = 253;
constexpr std::array<std::string_view, 3> kTotpAlgorithms = {"SHA1", "SHA256", "SHA512"};
constexpr std::array<std::string_view, 3> kBrowsers = {"chrome", "firefox", "other"};

using checks::RefusedRule;

// Each refusal records the member at fault in refused; a value that is not an object has no member
// to name and returns plain false. Only the secret is required, the other members are checked when
// present.
bool totp_config(const JsonValue& value, RefusedRule& refused) {
  const JsonObject* o = value.as_object();
  if (!o) return false;
  for (std::string_view name : {member::kId, member::kLabel, member::kIssuer, member::kAccountName})
    if (!checks::optional_text(*o, name)) return refused.at(name);
  const SecureString* secret = checks::required_text(*o, member::kSecret, false);
  // The stored form is checked as it stands, so spaces and hyphens that normalisation removes are
  // accepted here, as in "ABCD EFGH".
  if (!secret || !check_totp_secret(secret->view())) return refused.at(member::kSecret);
  if (const JsonValue* v = o->find(member::kAlgorithm); v && !checks::is_word(*v, kTotpAlgorithms))
    return refused.at(member::kAlgorithm);
  if (const JsonValue* v = o->find(member::kDigits)) {
    // A null pointer means the value is not an unsigned number, so a text "6" is refused just as
    // the number 7 is.
    const std::uint64_t* n = v->as_unsigned();
    if (!n || (*n != 6 && *n != 8)) return refused.at(member::kDigits);
  }
  if (const JsonValue* v = o->find(member::kPeriod)) {
    const std::uint64_t* n = v->as_unsigned();
    if (!n || (*n != 30 && *n != 60)) return refused.at(member::kPeriod);
  }
  return true;
}

// Looks at one folder alone: the parent ID may be absent, null or a text, and is not matched
// against the other folders.
bool folder(const JsonValue& value, RefusedRule& refused) noexcept {
  const JsonObject* o = value.as_object();
  if (!o) return false;
  for (std::string_view name : {member::kId, member::kName, member::kCreatedAt, member::kUpdatedAt})
    if (!checks::required_text(*o, name, false)) return refused.at(name);
  const JsonValue* parent = o->find(member::kParentId);
  if (parent && !checks::null_or_text(*parent)) return refused.at(member::kParentId);
  return true;
}

// An empty list passes. The number of hosts is bounded by the caller.
bool excluded_hosts(const JsonArray& hosts) {
  for (const JsonValue& h : hosts) {
    const SecureString* s = h.as_string();
    if (!s || is_blank(s->view()) || utf16_length(s->view()) > kMaxExcludedHostUnits) return false;
  }
  return true;
}

// One bad entry refuses the whole list, and the caller can name only the list, since no
// RefusedRule is passed in.
bool extension_pairings(const JsonValue& value) noexcept {
  const JsonArray* a = value.as_array();
  if (!a) return false;
  for (const JsonValue& e : *a) {
    const JsonObject* o = e.as_object();
    if (!o || !checks::required_texts(*o, {member::kId, member::kKey, member::kLabel, member::kCreatedAt}) ||
        !checks::required_word(*o, member::kBrowser, kBrowsers))
      return false;
    const JsonValue* version = o->find(member::kProtocolVersion);
    // The protocol version is required: an absent member leaves n null and is refused like a value
    // of the wrong type.
    const std::uint64_t* n = version ? version->as_unsigned() : nullptr;
    if (!n || (*n != 1 && *n != 2)) return false;
  }
  return true;
}

// Each member may be absent. Only the trash retention has a lower bound of 0; the others start at
// 1.
bool recovery(const JsonValue& value) noexcept {
  const JsonObject* o = value.as_object();
  return o && checks::optional_unsigned_in(*o, member::kTrashRetentionDays, 0, 3'650) &&
         checks::optional_unsigned_in(*o, member::kAutomaticSnapshotIntervalHours, 1, 720) &&
         checks::optional_unsigned_in(*o, member::kAutomaticSnapshotRetentionDays, 1, 3'650) &&
         checks::optional_unsigned_in(*o, member::kMaxAutomaticSnapshots, 1, 500) &&
         checks::optional_unsigned_in(*o, member::kRestoreVerificationIntervalDays, 1, 365);
}

// Members are looked up by name, so a member not named here is ignored and not refused.
bool settings(const JsonValue& value, RefusedRule& refused) {
  const JsonObject* o = value.as_object();
  if (!o) return false;
  if (!checks::optional_text(*o, member::kExtensionPairingKey)) return refused.at(member::kExtensionPairingKey);
  if (const JsonValue* v = o->find(member::kExtensionPairings); v && !extension_pairings(*v))
    return refused.at(member::kExtensionPairings);
  if (const JsonValue* v = o->find(member::kRecovery); v && !recovery(*v)) return refused.at(member::kRecovery);
  if (const JsonValue* v = o->find(member::kAutofill)) {
    if (!v->is_object()) return refused.at(member::kAutofill);
    if (const JsonValue* hosts = v->find(member::kExcludedHosts)) {
      const JsonArray* a = hosts->as_array();
      // The count is tested before the entries, so an oversized list is refused without being
      // walked.
      if (!a || a->size() > kMaxExcludedHosts || !excluded_hosts(*a)) {
        // The inner member is recorded before the outer one, the order in which nested checks
        // return. Keep it, because the reported rule is put together from these calls.
        refused.at(member::kExcludedHosts);
        return refused.at(member::kAutofill);
      }
    }
  }
  return true;
}

}  // namespace

// A fresh RefusedRule for each call keeps a name recorded by an earlier check out of this result.
Status<CoreError> check_totp_config(const JsonValue& value) {
  RefusedRule refused;
  return checks::status_of(totp_config(value, refused), refused);
}

Status<CoreError> check_vault_folder(const JsonValue& value) {
  RefusedRule refused;
  return checks::status_of(folder(value, refused), refused);
}

Status<CoreError> check_vault_settings(const JsonValue& value) {
  RefusedRule refused;
  return checks::status_of(settings(value, refused), refused);
}

}  // namespace tolvane::core
