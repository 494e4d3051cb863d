/*
 * Releases the password or one-time code of one login item to a credential-provider request. The
 * checks run in a fixed order, the request's identifiers first, then the item's presence, type,
 * match and transport, and the first that fails decides the error. The password or code is fetched
 * only after these checks, so a refusal carries neither.
 */
#include "security/autofill_reveal.hpp"

#include "security/item_terms.hpp"
#include "support/api_errors.hpp"

namespace tolvane::security {
namespace {

// A linear scan in which the first item with the id wins and items without an id are skipped. The
// result points into `items`, so it must not outlive them.
const JsonValue* find_item(std::span<const JsonValue> items, std::string_view item_id) {
  for (const JsonValue& item : items) {
    const SecureString* id = doc::ItemView(item).id();
    if (id != nullptr && id->view() == item_id) return &item;
  }
  return nullptr;
}

JsonValue member_or_null(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  return member != nullptr ? member->clone() : JsonValue();
}

}  // namespace

Result<JsonValue, ApiError> autofill_reveal(std::span<const JsonValue> items, const JsonValue& settings,
                                            std::span<const ServiceIdentifier> identifiers, std::string_view item_id,
                                            AutofillPurpose purpose, bool allow_unmatched,
                                            const ItemOneTimeCode& item_one_time_code) {
  auto request = prepare_autofill_request(identifiers, settings);
  if (!request) return fail(request.error());
  const JsonValue* item = find_item(items, item_id);
  // A trashed item gives the same error as a missing one, so the answer does not tell the caller
  // which it was.
  if (item == nullptr || is_trashed_for_autofill(*item)) return fail(api_errors::item_not_found);
  if (!doc::ItemView(*item).is_login()) return fail(api_errors::unsupported_autofill_item);
  const auto match = match_item_to_identifiers(ItemAddresses(*item), *request);
  if (!match && !allow_unmatched) return fail(api_errors::autofill_match_required);
  // `allow_unmatched` waives only a missing match; an item that does match but with a blocked
  // downgrade is refused whatever the flag says.
  if (match && match->transport == AutofillTransport::DowngradeBlocked) {
    return fail(api_errors::autofill_downgrade_blocked);
  }
  JsonValue matched = match ? JsonValue(request->identifiers[match->identifier].parsed.text.view()) : JsonValue();

  JsonObject answer;
  answer.set("itemId", JsonValue(item_id));
  switch (purpose) {
    // A reveal hands out one kind of credential, so the purpose has to name it.
    case AutofillPurpose::Any: return fail(api_errors::autofill_reveal_purpose_invalid);
    case AutofillPurpose::Password: {
      const SecureString* password = doc::non_empty_text(*item, member::kPassword);
      if (password == nullptr) return fail(api_errors::credential_unavailable);
      const SecureString* username = doc::ItemView(*item).username();
      // A missing username becomes an empty text, while a missing or empty password above ends the
      // request.
      answer.set("username", JsonValue(username != nullptr ? username->view() : std::string_view()));
      answer.set("password", JsonValue(password->clone()));
      break;
    }
    case AutofillPurpose::OneTimeCode: {
      auto code = item_one_time_code(items, item_id);
      if (!code) return fail(code.error());
      answer.set("code", member_or_null(*code, "code"));
      // How long the code stays valid: what is left of its period.
      answer.set("validForSeconds", member_or_null(*code, "remainingSeconds"));
      break;
    }
  }
  answer.set("matchedIdentifier", std::move(matched));
  return JsonValue(std::move(answer));
}

}  // namespace tolvane::security
