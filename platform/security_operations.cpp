// Autofill and the password-health operations: lookups in the session's
// document that never change it.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "authenticators/totp.hpp"
#include "platform/operation_handlers.hpp"
#include "security/autofill_query.hpp"
#include "security/autofill_reveal.hpp"
#include "security/health_analysis.hpp"
#include "security/reuse_check.hpp"
#include "support/api_errors.hpp"

namespace tolvane::platform {

namespace {

// The switch has no default label, so a compiler that warns about unhandled enumerators points
// here when a kind is added.
security::ServiceIdentifierKind kind_of(ServiceIdentifierKind kind) noexcept {
  switch (kind) {
    case ServiceIdentifierKind::domain: return security::ServiceIdentifierKind::Domain;
    case ServiceIdentifierKind::url: return security::ServiceIdentifierKind::Url;
    case ServiceIdentifierKind::app: return security::ServiceIdentifierKind::App;
  }
  // Reached only by a value outside the three enumerators.
  return security::ServiceIdentifierKind::Domain;
}

// Maps like kind_of; a value outside the enumerators falls back to Any, which is also what `any`
// gives.
security::AutofillPurpose purpose_of(AutofillPurpose purpose) noexcept {
  switch (purpose) {
    case AutofillPurpose::any: return security::AutofillPurpose::Any;
    case AutofillPurpose::password: return security::AutofillPurpose::Password;
    case AutofillPurpose::oneTimeCode: return security::AutofillPurpose::OneTimeCode;
  }
  return security::AutofillPurpose::Any;
}

// Views of the payload's identifiers, which outlive the call.
std::vector<security::ServiceIdentifier> identifiers_of(const std::vector<ServiceIdentifier>& given) {
  std::vector<security::ServiceIdentifier> out;
  out.reserve(given.size());
  for (const ServiceIdentifier& s : given) out.push_back({kind_of(s.kind), s.identifier.view()});
  return out;
}

// Takes the value by move and stamps the session's current revision on it; a value that is not an
// object comes back unchanged.
JsonValue with_revision(JsonValue value, const LockedCall& call) {
  if (JsonObject* object = value.as_object()) object->set("revision", call.session->revision());
  return value;
}

}  // namespace

// Returns the service's result as it stands, without adding a revision as the analysis and reuse
// handlers do.
Result<JsonValue, ApiError> handle_autofill_query(AutofillQueryPayload& p, LockedCall& call) {
  const VaultDocument& d = call.session->document();
  return security::autofill_query(d.items, d.settings, identifiers_of(p.serviceIdentifiers), purpose_of(p.purpose),
                                  p.allowUnmatched);
}

Result<JsonValue, ApiError> handle_autofill_reveal(RevealPayload& p, LockedCall& call) {
  const VaultDocument& d = call.session->document();
  // The code's time is the request's one clock reading, taken before the lock.
  const std::int64_t now_ms = call.context.now.unix_ms;
  // Refused before the cast below: -1000 ms would divide to -1 and become 18446744073709551615
  // seconds as an unsigned number.
  if (now_ms < 0) return fail(api_errors::bridge_failed);
  // Whole seconds, the remainder dropped: 59999 ms gives 59.
  const auto at = static_cast<std::uint64_t>(now_ms / 1000);
  // The service hands back the items it was given: the document's own.
  const security::ItemOneTimeCode one_time_code = [&d, at](std::span<const JsonValue>, std::string_view id) {
    return authenticators::generate_item_totp(d.items, id, std::nullopt, at);
  };
  return security::autofill_reveal(d.items, d.settings, identifiers_of(p.serviceIdentifiers), p.itemId.view(),
                                   purpose_of(p.purpose), p.allowUnmatched, one_time_code);
}

Result<JsonValue, ApiError> handle_security_analyze(SecurityAnalyzePayload& p, LockedCall& call) {
  // The options are filled by position, so their order here must follow the members of
  // SecurityAnalyzeOptions.
  const security::SecurityAnalyzeOptions options{p.compromisedPasswords.entries, p.nowUnixMs, p.staleThresholdDays,
                                                 p.expiringSoonDays};
  Result<JsonValue, ApiError> report = security::analyze_security(call.session->document(), options, call.context.now);
  if (!report) return fail(report.error());
  // The revision is read under the same LockedCall as the analysis, so it names the document state
  // that the report describes.
  return with_revision(std::move(report.value()), call);
}

Result<JsonValue, ApiError> handle_security_password_reuse(SecurityPasswordReusePayload& p, LockedCall& call) {
  std::optional<std::string_view> current;
  // A view into the payload's text, which stays alive through the check; without an identifier
  // `current` stays empty.
  if (p.currentItemId) current = p.currentItemId->view();
  Result<JsonArray, ApiError> matches =
      security::check_password_reuse(call.session->document(), p.password.view(), current);
  if (!matches) return fail(matches.error());
  JsonObject::Members members;
  members.reserve(3);
  // The count is read before the next line moves the array away; swapping the two would count a
  // moved-from array.
  members.emplace_back("count", std::uint64_t{matches.value().size()});
  members.emplace_back("matches", std::move(matches.value()));
  // The three names are appended in ascending byte order, each once, as in the reply envelopes; a
  // new member should keep to that.
  members.emplace_back("revision", call.session->revision());
  return JsonValue(JsonObject::from_members(std::move(members)));
}

}  // namespace tolvane::platform
