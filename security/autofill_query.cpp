/*
 * Answers an autofill request with the login items that can serve it. The request is prepared once
 * from the identifiers and settings; then each item passes cheap checks on its state, id, name and
 * contents before its addresses are read and matched. The addresses read for matching are used
 * again to list the candidate's service identifiers. Candidates keep the order of the items, and
 * the scan stops at the candidate limit.
 */
#include "security/autofill_query.hpp"

#include <algorithm>

#include "security/item_terms.hpp"
#include "support/prefetch.hpp"
#include "support/text.hpp"

namespace tolvane::security {
namespace {

// A usable one-time-code secret: a `secret` text that is not blank.
bool has_totp_secret(const JsonValue* config) {
  return config != nullptr && doc::nonblank_text(*config, member::kSecret) != nullptr;
}

// The list of codes is tried first, then the single `totp` member, so a list without a usable
// secret does not hide a usable single one.
bool has_one_time_code(const JsonValue& item) {
  const doc::ItemView view(item);
  if (const JsonArray* totps = view.totps()) {
    const JsonArray& list = *totps;
    if (std::any_of(list.begin(), list.end(), [](const JsonValue& c) { return has_totp_secret(&c); })) return true;
  }
  return has_totp_secret(view.totp());
}

// What can be filled besides a password or a code. A username is enough by itself; otherwise one
// custom field must have the type "autofill", a name that is not blank and a value.
bool has_other_fillable_data(const JsonValue& item) {
  if (doc::non_empty_text(item, member::kUsername) != nullptr) return true;
  const JsonArray* fields = doc::ItemView(item).custom_fields();
  if (fields == nullptr) return false;
  for (const JsonValue& field : *fields) {
    const SecureString* type = doc::text(field, member::kType);
    const SecureString* name = doc::text(field, member::kAutofillName);
    if (type != nullptr && type->view() == "autofill" && name != nullptr && !is_blank(name->view()) &&
        doc::non_empty_text(field, member::kValue) != nullptr) {
      return true;
    }
  }
  return false;
}

JsonValue service_identifier_object(std::string_view kind, std::string_view identifier) {
  JsonObject object;
  object.set("kind", JsonValue(kind));
  object.set("identifier", JsonValue(identifier));
  return JsonValue(std::move(object));
}

// The origins ("url") and hosts ("domain") of every usable stored address,
// each text once, at most 20.
JsonArray candidate_service_identifiers(const ItemAddresses& addresses) {
  JsonArray list;
  // Holds copies, since each parsed address is gone after its turn of the loop. Only the text is
  // compared, not the kind: http and https addresses on one host give two origins but a single
  // domain.
  std::vector<SecureString> seen;
  const auto add = [&](std::string_view kind, std::string_view text) {
    if (std::any_of(seen.begin(), seen.end(), [&](const SecureString& s) { return s.view() == text; })) return;
    seen.emplace_back(text);
    list.push_back(service_identifier_object(kind, text));
  };
  for (const ItemAddresses::Address& address : addresses.addresses()) {
    // Matching read only the scheme and host; the origin needs the rest.
    std::optional<Url> url = address.url ? normalize_url(address.text->view(), true) : std::nullopt;
    if (!url) continue;
    Url& origin = *url;
    url_set_username_empty(origin);
    url_set_password_none(origin);
    url_set_path_empty(origin);
    url_set_query_none(origin);
    url_set_fragment_none(origin);
    add("url", origin.href());
    add("domain", *origin.host());
    // The limit is tested after both texts of an address are added, so a list of 19 can grow to
    // 21; the resize below cuts it back to 20.
    if (list.size() >= kMaxCandidateServiceIdentifiers) break;
  }
  if (list.size() > kMaxCandidateServiceIdentifiers) list.resize(kMaxCandidateServiceIdentifiers);
  return list;
}

// The address entries of an item, or nothing.
const JsonArray* url_entries(const JsonValue& item) noexcept {
  const JsonValue* urls = item.find(member::kUrls);
  return urls != nullptr ? urls->as_array() : nullptr;
}

// Starts loading what reading the item at `at` touches, one level of its
// tree per item ahead, so that each level has arrived when the next is read:
// the members of the item four ahead, the `urls` list of the one three
// ahead, the entries' members two ahead, the address texts one ahead.
void prefetch_ahead(std::span<const JsonValue> items, std::size_t at) noexcept {
  // With ten items, the last one (index 9) has its members requested at 5, its list at 6, its
  // entries at 7 and its texts at 8. The bound checks end each stage as the items run out. These
  // loads affect speed only, not the answer.
  const std::size_t n = items.size();
  if (at + 4 < n) prefetch_members(items[at + 4]);
  if (at + 3 < n) {
    if (const JsonArray* entries = url_entries(items[at + 3]); entries != nullptr && !entries->empty()) {
      prefetch_for_read(entries->data());
    }
  }
  if (at + 2 < n) {
    if (const JsonArray* entries = url_entries(items[at + 2])) {
      for (const JsonValue& entry : *entries) prefetch_members(entry);
    }
  }
  if (at + 1 < n) {
    if (const JsonArray* entries = url_entries(items[at + 1])) {
      for (const JsonValue& entry : *entries) {
        if (const SecureString* text = doc::text(entry, member::kUrl)) prefetch_for_read(text->data());
      }
    }
  }
}

}  // namespace

Result<JsonValue, ApiError> autofill_query(std::span<const JsonValue> items, const JsonValue& settings,
                                           std::span<const ServiceIdentifier> identifiers, AutofillPurpose purpose,
                                           bool allow_unmatched) {
  auto request = prepare_autofill_request(identifiers, settings);
  if (!request) return fail(request.error());
  // Stands in as the matched identifier of items that matched nothing; empty when the request has
  // no identifiers. It views text held by `request`, which lives until the function returns.
  const std::string_view first_identifier =
      request->identifiers.empty() ? std::string_view() : request->identifiers.front().parsed.text.view();

  JsonArray candidates;
  ItemAddresses addresses;
  for (std::size_t at = 0; at < items.size(); ++at) {
    // Items past the limit are not looked at, so a later item does not displace an earlier one,
    // however well it would match.
    if (candidates.size() >= kMaxAutofillCandidates) break;
    prefetch_ahead(items, at);
    const JsonValue& item = items[at];
    if (!item.is_object() || is_trashed_for_autofill(item) || !doc::ItemView(item).is_login()) continue;
    const SecureString* id = doc::non_empty_text(item, member::kId);
    const SecureString* name = doc::non_empty_text(item, member::kName);
    if (id == nullptr || name == nullptr) continue;
    const bool has_password = doc::non_empty_text(item, member::kPassword) != nullptr;
    // An item with only a username is dropped for the password and one-time-code purposes and kept
    // for the remaining one.
    const bool wanted = purpose == AutofillPurpose::Password ? has_password
                        : purpose == AutofillPurpose::OneTimeCode
                            ? has_one_time_code(item)
                            : has_password || has_one_time_code(item) || has_other_fillable_data(item);
    if (!wanted) continue;

    // Must come before both the matching and candidate_service_identifiers below, which read this
    // item's addresses from the shared object.
    addresses.read(item);
    const auto match = match_item_to_identifiers(addresses, *request);
    if (!match && !allow_unmatched) continue;
    // Without a match, which gets this far only under allow_unmatched, the candidate is marked as
    // selected by the user, with an unknown transport.
    const std::string_view matched =
        match ? request->identifiers[match->identifier].parsed.text.view() : first_identifier;
    const AutofillMatchType type = match ? match->match_type : AutofillMatchType::UserSelected;
    const AutofillTransport transport = match ? match->transport : AutofillTransport::Unknown;

    JsonObject candidate;
    candidate.set("itemId", JsonValue(id->view()));
    candidate.set("name", JsonValue(name->view()));
    const SecureString* username = doc::non_empty_text(item, member::kUsername);
    candidate.set("username", username != nullptr ? JsonValue(username->view()) : JsonValue());
    candidate.set("hasPassword", JsonValue(has_password));
    candidate.set("hasTotp", JsonValue(has_one_time_code(item)));
    candidate.set("serviceIdentifiers", JsonValue(candidate_service_identifiers(addresses)));
    candidate.set("matchedIdentifier", JsonValue(matched));
    candidate.set("matchType", JsonValue(match_type_name(type)));
    candidate.set("transport", JsonValue(transport_name(transport)));
    // A match with a blocked downgrade stays in the list but cannot be filled. An unmatched
    // candidate reports true here, as its transport is Unknown.
    candidate.set("canFill", JsonValue(transport != AutofillTransport::DowngradeBlocked));
    candidates.push_back(JsonValue(std::move(candidate)));
  }

  JsonObject answer;
  answer.set("candidates", JsonValue(std::move(candidates)));
  // Repeats the caller's flag: it is true even when every candidate listed did match.
  answer.set("requiresExplicitSelection", JsonValue(allow_unmatched));
  return JsonValue(std::move(answer));
}

}  // namespace tolvane::security
