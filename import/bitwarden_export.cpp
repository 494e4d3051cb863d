/*
 * Turns the text of a Bitwarden export into new vault folders and items. The source function
 * checks and parses the text, the export function checks the top-level shape and the limits, and
 * one reader object then builds the entries. Folders have to be read before items, because reading
 * them fills the map from export folder ids to new identifiers that the items are looked up in.
 * Folders and items share one timestamp, and every identifier comes from one pool. Unusable
 * elements are left out, while a failed identifier or a refused one-time code ends the import.
 */
#include "import/bitwarden_export.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/document/members.hpp"
#include "import/totp_uri.hpp"
#include "import/uuid_pool.hpp"
#include "items/item_request.hpp"
#include "support/api_errors.hpp"
#include "support/json/json_reader.hpp"
#include "support/text.hpp"

namespace tolvane::imports {

namespace {

// A member of the kind the reader takes, or nothing: a member of another kind
// counts as absent, as does every member of a value that is no object.
std::optional<std::string_view> text_member(const JsonValue& value, std::string_view name) noexcept {
  const JsonValue* member = value.find(name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string()->view();
}

// Treats an empty text like a missing one, so the callers' defaults and fallback sources apply to
// "" as well.
std::optional<std::string_view> filled_text_member(const JsonValue& value, std::string_view name) noexcept {
  auto text = text_member(value, name);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// A number written without fraction and exponent that fits 64 signed bits.
std::optional<std::int64_t> integer_member(const JsonValue& value, std::string_view name) noexcept {
  const JsonValue* member = value.find(name);
  if (member == nullptr) return std::nullopt;
  if (const std::uint64_t* u = member->as_unsigned()) {
    // A larger value counts as absent; the cast below would otherwise turn 9223372036854775808
    // into a negative number.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  if (const std::int64_t* n = member->as_negative()) return *n;
  return std::nullopt;
}

// Gives null both for a missing member and for one of another kind, so callers need only one test.
const JsonValue* object_member(const JsonValue& value, std::string_view name) noexcept {
  const JsonValue* member = value.find(name);
  return member != nullptr && member->is_object() ? member : nullptr;
}

// A section member and the export's members it is read from, in order: the
// first that holds a non-empty text is taken.
struct SectionMember {
  std::string_view name;
  std::array<std::string_view, 2> sources;
};

constexpr SectionMember kCardMembers[] = {
    {"cardholderName", {"cardholderName"}}, {"brand", {"brand"}},        {"number", {"number"}},
    {"expiryMonth", {"expMonth"}},          {"expiryYear", {"expYear"}}, {"securityCode", {"code"}},
};
constexpr SectionMember kIdentityMembers[] = {
    {"title", {"title"}},
    {"firstName", {"firstName"}},
    {"middleName", {"middleName"}},
    {"lastName", {"lastName"}},
    {"address1", {"address1"}},
    {"address2", {"address2"}},
    {"address3", {"address3"}},
    {"city", {"city"}},
    {"state", {"state"}},
    {"postalCode", {"postalCode"}},
    {"country", {"country"}},
    {"company", {"company"}},
    {"email", {"email"}},
    {"phone", {"phone"}},
    {"socialSecurityNumber", {"ssn"}},
    {"passportNumber", {"passportNumber"}},
    {"licenseNumber", {"licenseNumber"}},
};
// Exports write the key's fingerprint as "keyFingerprint"; "fingerprint" is
// read only where that is missing.
constexpr SectionMember kSshKeyMembers[] = {
    {"privateKey", {"privateKey"}},
    {"publicKey", {"publicKey"}},
    {"fingerprint", {"keyFingerprint", "fingerprint"}},
};

// Copies the filled texts under their new names and leaves out members without one, so a null
// source gives an empty object. For "fingerprint", an empty "keyFingerprint" does not stop the
// search: the second source is then tried.
template <std::size_t N>
JsonObject build_section_object(const JsonValue* source, const SectionMember (&members)[N]) {
  JsonObject section;
  if (source == nullptr) return section;
  for (const SectionMember& m : members) {
    for (std::string_view from : m.sources) {
      // A member with one source leaves the second array slot an empty view; without this skip, an
      // export member whose name is "" would be read for it.
      if (from.empty()) continue;
      if (auto text = filled_text_member(*source, from)) {
        section.set(m.name, *text);
        break;
      }
    }
  }
  return section;
}

// Serves a single export. item() builds the members common to the five kinds and leaves the login
// part, the addresses and the custom fields to the private methods, which draw on the same
// identifier pool.
class ExportReader {
 public:
  explicit ExportReader(const ServiceContext& context)
      : timestamp_(items::now_timestamp(context.now)), ids_(context.random) {}

  Status<ApiError> folders(const JsonArray& folders, ImportBatch& batch) {
    for (const JsonValue& folder : folders) {
      const auto source_id = filled_text_member(folder, member::kId);
      const auto name = filled_text_member(folder, member::kName);
      // A folder without an id or a name is dropped and not counted as skipped; items that point
      // to it end up without a folder.
      if (!source_id || !name) continue;
      auto id = ids_.next();
      if (!id) return fail(id.error());
      // The key is a view into the parsed export, so that value must stay alive and unwiped for as
      // long as this reader is used. The identifier is cloned because the original moves into the
      // folder below.
      folder_ids_.insert_or_assign(*source_id, id->clone());
      JsonObject made;
      made.set(member::kId, JsonValue(std::move(*id)));
      made.set(member::kName, *name);
      // Folders are not nested: a name such as "Work/Mail" is kept whole and gets no parent.
      made.set(member::kParentId, nullptr);
      made.set(member::kCreatedAt, std::string_view(timestamp_));
      made.set(member::kUpdatedAt, std::string_view(timestamp_));
      batch.folders.emplace_back(std::move(made));
    }
    return ok_value;
  }

  // The item of one element, nothing for an element to skip, or the error
  // that ends the import.
  Result<std::optional<JsonValue>, ApiError> item(const JsonValue& element) {
    const JsonObject* object = element.as_object();
    if (object == nullptr || object->empty()) return std::optional<JsonValue>();
    const std::optional<std::int64_t> kind = integer_member(element, member::kType);
    // This range check is what lets the default branch of the switch below stand for 5 alone.
    if (!kind || *kind < 1 || *kind > 5) return std::optional<JsonValue>();
    const JsonValue* login = object_member(element, "login");
    // Only a login needs its section: a card, identity or key without one still becomes an item,
    // with an empty section object. Returning here also avoids drawing an identifier for a skipped
    // element.
    if (*kind == 1 && login == nullptr) return std::optional<JsonValue>();

    JsonObject item;
    auto id = ids_.next();
    if (!id) return fail(id.error());
    item.set(member::kId, JsonValue(std::move(*id)));
    item.set(member::kName, filled_text_member(element, member::kName).value_or("Untitled item"));
    JsonValue folder_id = nullptr;
    // An id that no folder was read for leaves the item with a null folder instead of failing the
    // import.
    if (const auto source_folder = text_member(element, member::kFolderId)) {
      if (const auto found = folder_ids_.find(*source_folder); found != folder_ids_.end()) {
        folder_id = JsonValue(found->second.clone());
      }
    }
    item.set(member::kFolderId, std::move(folder_id));
    const JsonValue* favorite = element.find(member::kFavorite);
    item.set(member::kFavorite, favorite != nullptr && favorite->is_bool() ? *favorite->as_bool() : false);
    item.set(member::kCreatedAt, std::string_view(timestamp_));
    item.set(member::kUpdatedAt, std::string_view(timestamp_));
    if (const auto notes = filled_text_member(element, member::kNotes)) item.set(member::kNotes, *notes);
    auto fields = custom_fields(element.find("fields"));
    if (!fields) return fail(fields.error());
    if (!fields->empty()) item.set(member::kCustomFields, std::move(*fields));

    switch (*kind) {
      case 1:
        if (auto s = login_members(*login, item); !s) return fail(s.error());
        break;
      case 2: item.set(member::kType, "secure-note"); break;
      case 3:
        item.set(member::kType, "payment-card");
        item.set(member::kPaymentCard, build_section_object(object_member(element, "card"), kCardMembers));
        break;
      case 4: {
        item.set(member::kType, "identity");
        const JsonValue* identity = object_member(element, "identity");
        if (identity != nullptr) {
          if (const auto username = filled_text_member(*identity, member::kUsername)) {
            item.set(member::kUsername, *username);
          }
        }
        item.set(member::kIdentity, build_section_object(identity, kIdentityMembers));
        break;
      }
      default:
        item.set(member::kType, "ssh-key");
        item.set(member::kSshKey, build_section_object(object_member(element, "sshKey"), kSshKeyMembers));
        break;
    }
    return std::optional<JsonValue>(JsonValue(std::move(item)));
  }

 private:
  // Username and password are written even when the export has none, as empty texts, unlike the
  // optional members, which are left out.
  Status<ApiError> login_members(const JsonValue& login, JsonObject& item) {
    item.set(member::kType, "login");
    item.set(member::kUsername, text_member(login, member::kUsername).value_or(""));
    item.set(member::kPassword, text_member(login, member::kPassword).value_or(""));
    auto urls = addresses(login.find("uris"));
    if (!urls) return fail(urls.error());
    // This points into the address list, so what is needed from the first address has to be read
    // before the list is moved into the item below.
    const JsonValue* first = urls->empty() ? nullptr : &urls->front();
    // The lookup needs no null check because addresses() sets a URL on each entry it returns.
    item.set(member::kUrl, first != nullptr ? first->find(member::kUrl)->as_string()->view() : std::string_view());
    const std::optional<std::string_view> first_mode =
        first != nullptr ? text_member(*first, member::kMatchMode) : std::nullopt;
    // True only if the first address has the mode "base-domain". Without any address the mode is
    // empty, which compares unequal and gives false.
    item.set(member::kMatchSubdomains, first_mode == std::optional<std::string_view>("base-domain"));
    if (!urls->empty()) item.set(member::kUrls, std::move(*urls));

    const std::optional<std::string_view> totp = text_member(login, member::kTotp);
    if (!totp) return ok_value;
    // A code made up of whitespace alone counts as no code; passing it on could make the import
    // fail over a blank entry.
    const std::string_view trimmed = trim_unicode_whitespace(*totp);
    if (trimmed.empty()) return ok_value;
    auto entry = import_totp_uri(trimmed);
    if (!entry) return fail(entry.error());
    auto id = ids_.next();
    if (!id) return fail(id.error());
    entry->set(member::kId, JsonValue(std::move(*id)));
    JsonValue config(std::move(*entry));
    // The list and the single member hold the same entry with the same identifier. The clone has
    // to come before the move, which empties the original.
    item.set(member::kTotps, json_array(config.clone()));
    item.set(member::kTotp, std::move(config));
    return ok_value;
  }

  // A missing list or one of another kind gives no addresses, and an element without a filled
  // "uri" is passed over before an identifier is drawn. Order is kept, since the caller takes its
  // main URL from the first entry.
  Result<JsonArray, ApiError> addresses(const JsonValue* uris) {
    JsonArray out;
    const JsonArray* elements = uris != nullptr ? uris->as_array() : nullptr;
    if (elements == nullptr) return out;
    for (const JsonValue& element : *elements) {
      const auto uri = filled_text_member(element, "uri");
      if (!uri) continue;
      auto id = ids_.next();
      if (!id) return fail(id.error());
      JsonObject entry;
      entry.set(member::kId, JsonValue(std::move(*id)));
      entry.set(member::kUrl, *uri);
      const std::optional<std::int64_t> match = integer_member(element, "match");
      // An absent number is unequal to 1 and also fails the range test, so it ends in the last
      // branch together with 0, negative numbers and anything above 5.
      if (match == 1) {
        entry.set(member::kMatchMode, "exact-host");
      } else if (match && *match >= 2 && *match <= 5) {
        entry.set(member::kMatchMode, "advanced");
        // 4 (a regular expression) is kept as an exact address.
        entry.set(member::kAdvancedMatchType, *match == 2 ? "url-prefix" : "exact-url");
        entry.set(member::kAdvancedPattern, *match == 5 ? std::string_view() : *uri);
      } else {
        entry.set(member::kMatchMode, "base-domain");
      }
      out.emplace_back(std::move(entry));
    }
    return out;
  }

  Result<JsonArray, ApiError> custom_fields(const JsonValue* fields) {
    JsonArray out;
    const JsonArray* elements = fields != nullptr ? fields->as_array() : nullptr;
    if (elements == nullptr) return out;
    for (const JsonValue& element : *elements) {
      const std::string_view label = text_member(element, member::kName).value_or("");
      const std::string_view value = text_member(element, member::kValue).value_or("");
      // A field is dropped only when both texts are empty. A value "x" without a label is kept as
      // "Unnamed field", and a label without a value keeps its empty value.
      if (label.empty() && value.empty()) continue;
      auto id = ids_.next();
      if (!id) return fail(id.error());
      JsonObject field;
      field.set(member::kId, JsonValue(std::move(*id)));
      field.set(member::kLabel, label.empty() ? std::string_view("Unnamed field") : label);
      field.set(member::kValue, value);
      // A linked id takes precedence: when it is present, the field's own type number is not
      // looked at.
      if (const std::optional<std::int64_t> linked = integer_member(element, "linkedId")) {
        field.set(member::kType, "autofill");
        // The longest 64-bit value, -9223372036854775808, has 20 characters, so the conversion
        // always fits. It writes no terminating zero, which is why the text is appended up to the
        // returned end. An id of 100 gives "bitwarden-linked-100".
        std::array<char, 24> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), *linked).ptr;
        std::string name = "bitwarden-linked-";
        name.append(digits.data(), end);
        field.set(member::kAutofillName, std::string_view(name));
      } else {
        // Only the number 1 conceals the value; a missing type or any other number gives a visible
        // field.
        field.set(member::kType, integer_member(element, member::kType) == 1 ? "concealed" : "visible");
      }
      out.emplace_back(std::move(field));
    }
    return out;
  }

  const std::string timestamp_;
  UuidPool ids_;
  // The export's folder "id" to the new folder's identifier; a repeated "id"
  // names the later folder.
  std::map<std::string_view, SecureString> folder_ids_;
};

}  // namespace

Result<ImportBatch, ApiError> read_bitwarden_export(const JsonValue& root, const ServiceContext& context) {
  const JsonObject* object = root.as_object();
  if (object == nullptr || object->empty()) return fail(api_errors::invalid_import);
  // Only the boolean true is refused here. A missing member, false or a text such as "true" lets
  // the reading go on.
  if (const JsonValue* encrypted = root.find("encrypted");
      encrypted != nullptr && encrypted->as_bool() != nullptr && *encrypted->as_bool()) {
    return fail(api_errors::bitwarden_encrypted);
  }
  const JsonValue* items = root.find(member::kItems);
  const JsonValue* folders = root.find(member::kFolders);
  // Either list may be missing, but not both. A member that is present as null is not an array and
  // is refused too.
  if ((items != nullptr && !items->is_array()) || (folders != nullptr && !folders->is_array()) ||
      (items == nullptr && folders == nullptr)) {
    return fail(api_errors::invalid_import);
  }
  // The limit holds for each list on its own, so 100,000 folders together with 100,000 items still
  // pass. It is tested before any entry is built.
  if ((items != nullptr && items->as_array()->size() > kMaxExportEntries) ||
      (folders != nullptr && folders->as_array()->size() > kMaxExportEntries)) {
    return fail(api_errors::bitwarden_too_many);
  }

  ImportBatch batch;
  ExportReader reader(context);
  if (folders != nullptr) {
    if (auto s = reader.folders(*folders->as_array(), batch); !s) return fail(s.error());
  }
  if (items == nullptr) return batch;
  // Counts the elements of the item list only, not folders. When the loop ends, it equals the
  // items made plus those skipped.
  batch.total_rows = items->as_array()->size();
  for (const JsonValue& element : *items->as_array()) {
    auto item = reader.item(element);
    if (!item) return fail(item.error());
    if (*item) {
      batch.items.push_back(std::move(**item));
    } else {
      ++batch.skipped;
    }
  }
  return batch;
}

Result<ImportBatch, ApiError> read_bitwarden_source(std::string_view source, const ServiceContext& context) {
  // An empty source gets the same error as one that is too large.
  if (source.empty() || source.size() > kMaxExportSourceBytes) return fail(api_errors::import_source_too_large);
  if (!is_valid_utf8(source)) return fail(api_errors::invalid_import);
  auto parsed = parse_json_value(source, kMaxExportDepth);
  if (!parsed) return fail(api_errors::invalid_import);
  // The result is kept in a local so that the wipe comes after the reader, with its views into the
  // parsed value, is gone, and so that it also happens when the reading failed.
  auto batch = read_bitwarden_export(*parsed, context);
  parsed->wipe();
  return batch;
}

}  // namespace tolvane::imports
