/*
 * Decides whether a whole vault document, or one item of it, keeps the rules of the model, and
 * names the first member that breaks one in a CorruptVault error. validate_vault_model checks the
 * document's own fields and counts, then the items, then the identifiers across items, then
 * folders and settings. One ItemChecker serves all items and calls itself for the snapshots in an
 * item's history. Entries that the change record rules out skip the content rules, but their
 * identifiers still join the comparison. Later steps read identifiers without testing them,
 * because the earlier checks have proved them present, so the order of steps must stay.
 */
#include "core/document/validation.hpp"

#include <array>

#include "core/document/document_view.hpp"
#include "core/document/item_history.hpp"
#include "core/document/json_checks.hpp"
#include "core/document/members.hpp"
#include "core/document/passkey_checks.hpp"
#include "core/document/vault_passkey.hpp"

namespace tolvane::core {
namespace {

using checks::RefusedRule;
using checks::UniqueTexts;

// The count limits are inclusive and tested before the elements are visited, so an oversized list
// costs no walk.
constexpr std::size_t kMaxTags = 1'000;
constexpr std::size_t kMaxRelatedItems = 10'000;
constexpr std::size_t kMaxUrls = 1'000;
constexpr std::size_t kMaxCustomFields = 10'000;
constexpr std::size_t kMaxAttachments = 10'000;
constexpr std::size_t kMaxSectionMembers = 10'000;
constexpr std::size_t kMaxDataMembers = 10'000;
constexpr std::size_t kMaxPasswordHistory = 10'000;
constexpr std::size_t kMaxHistory = 10'000;
constexpr std::size_t kMaxTotps = 1'000;
constexpr std::size_t kMaxPasskeys = 1'000;
// 2^53 - 1 is 9,007,199,254,740,991; up to this value a double holds every integer exactly.
constexpr std::uint64_t kMaxAttachmentSize = (std::uint64_t{1} << 53) - 1;

constexpr std::array<std::string_view, 9> kItemTypes = {"login",  "secure-note", "payment-card",   "identity",
                                                        "wifi",   "ssh-key",     "api-credential", "software-license",
                                                        "generic"};
constexpr std::array<std::string_view, 4> kUrlMatchModes = {"host-and-subdomains", "exact-host", "base-domain",
                                                            "advanced"};
constexpr std::array<std::string_view, 2> kAdvancedMatchTypes = {"url-prefix", "exact-url"};
constexpr std::array<std::string_view, 3> kCustomFieldTypes = {"visible", "concealed", "autofill"};
constexpr std::array<std::string_view, 6> kWifiSecurity = {"WEP", "WPA", "WPA2", "WPA3", "open", "enterprise"};

// The identifier sets of one item, kept between items to reuse their memory.
// An item and its history snapshots each have their own.
struct ItemSets {
  UniqueTexts urls, custom_fields, attachments, history, totps, passkey_ids, credential_ids;
  // Identifiers left over from the previous item would make the same ID in two items look like a
  // duplicate within one. A set added to this struct has to join this list too.
  void clear() noexcept {
    for (UniqueTexts* s : {&urls, &custom_fields, &attachments, &history, &totps, &passkey_ids, &credential_ids})
      s->clear();
  }
};

// Holds what the checks of one item share: the identifier sets and the name of the refused member.
// It can be reused for item after item as long as none has been refused, since the callers stop at
// the first refusal and read refused then.
struct ItemChecker {
  ItemSets item_sets;
  // One set serves all snapshots of an item in turn, since a snapshot may not hold a history of
  // its own and so two snapshots are never open at once.
  ItemSets snapshot_sets;
  RefusedRule refused;

  bool item(const JsonValue& value, bool history_allowed);
  // The nesting bounds of an item (an object): its `history` and `passkeys`
  // within kMaxItemDepth, everything a snapshot of it keeps within
  // kMaxSnapshotDepth.
  bool nesting_within(const JsonObject& item) noexcept;

 private:
  bool urls(const JsonValue& value, ItemSets& sets);
  bool custom_fields(const JsonValue& value, ItemSets& sets);
  bool attachments(const JsonValue& value, ItemSets& sets);
  bool history(const JsonValue& value, ItemSets& sets);
  bool totps(const JsonValue& value, ItemSets& sets);
  bool passkeys(const JsonValue& value, ItemSets& sets);
};

// An array of at most `max` elements.
const JsonArray* bounded_array(const JsonValue& value, std::size_t max) noexcept {
  const JsonArray* a = value.as_array();
  return a && a->size() <= max ? a : nullptr;
}

// An absent list passes, and so does an empty one; allow_empty speaks of the texts inside the
// list.
bool text_list(const JsonValue* value, std::size_t max_count, bool allow_empty) noexcept {
  if (!value) return true;
  const JsonArray* a = bounded_array(*value, max_count);
  if (!a) return false;
  for (const JsonValue& e : *a) {
    const SecureString* s = e.as_string();
    if (!s || !check_text_length(s->view(), allow_empty)) return false;
  }
  return true;
}

// Member names are open: whatever is present must be a text, except the one member named as a bool
// and the one named as a number. An empty name means the section has no such exception. With
// "port" as the number member, 22 passes and "22" is refused. No member is required.
bool section(const JsonValue& value, std::string_view bool_member, std::string_view number_member) noexcept {
  const JsonObject* o = value.as_object();
  if (!o || o->size() > kMaxSectionMembers) return false;
  for (const auto& [name, member] : *o) {
    if (!check_text_length(name.view(), false)) return false;
    if (!bool_member.empty() && name.view() == bool_member) {
      if (!member.is_bool()) return false;
    } else if (!number_member.empty() && name.view() == number_member) {
      if (!member.is_integer() && !member.is_float()) return false;
    } else {
      const SecureString* s = member.as_string();
      if (!s || !check_text_length(s->view(), true)) return false;
    }
  }
  return true;
}

// Only texts are accepted as elements, so an array inside an array is refused.
bool data_array(const JsonArray& elements) noexcept {
  for (const JsonValue& e : elements) {
    const SecureString* s = e.as_string();
    if (!s || !check_text_length(s->view(), true)) return false;
  }
  return true;
}

// A value may be a bool, a number, a text or an array of texts. Null and nested objects reach the
// last branch and are refused.
bool data(const JsonValue& value) noexcept {
  const JsonObject* o = value.as_object();
  if (!o || o->size() > kMaxDataMembers) return false;
  for (const auto& [name, member] : *o) {  // held in ascending byte order
    if (!check_text_length(name.view(), false)) return false;
    if (member.is_bool() || member.is_integer() || member.is_float()) continue;
    if (const SecureString* s = member.as_string()) {
      if (!check_text_length(s->view(), true)) return false;
    } else if (const JsonArray* a = member.as_array()) {
      if (!data_array(*a)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The old password may be empty, the time of its change may not.
bool password_history(const JsonValue& value) noexcept {
  const JsonArray* a = bounded_array(value, kMaxPasswordHistory);
  if (!a) return false;
  for (const JsonValue& e : *a) {
    const JsonObject* o = e.as_object();
    if (!o || !checks::required_text(*o, member::kPassword, true) ||
        !checks::required_text(*o, member::kChangedAt, false))
      return false;
  }
  return true;
}

// True when `value` opens at most `budget` arrays and objects at once.
bool depth_within(const JsonValue& value, std::size_t budget) noexcept {
  if (const JsonArray* a = value.as_array()) {
    // Refusing before going down also bounds the recursion itself. For [[1]] and a budget of 2,
    // the outer array takes one level, the inner one the second, and the number passes with 0
    // left; with a budget of 1 the inner array finds 0 and fails.
    if (budget == 0) return false;
    for (const JsonValue& e : *a)
      if (!depth_within(e, budget - 1)) return false;
  } else if (const JsonObject* o = value.as_object()) {
    if (budget == 0) return false;
    for (const auto& member : *o)
      if (!depth_within(member.second, budget - 1)) return false;
  }
  return true;
}

bool ItemChecker::nesting_within(const JsonObject& item) noexcept {
  for (const auto& [name, member] : item) {
    // Snapshots do not keep these two members, so they are measured against the item's bound and
    // the rest against the snapshot's.
    const bool left_out_of_snapshots = name.view() == member::kHistory || name.view() == member::kPasskeys;
    // The item object is itself one level, hence the minus one: under a bound of 5 a member may
    // open 4 more.
    if (!depth_within(member, (left_out_of_snapshots ? kMaxItemDepth : kMaxSnapshotDepth) - 1))
      return refused.at(name.view());
  }
  return true;
}

// An array of at most `max` objects, each with a non-empty text `id` that is
// unique in the array and other members that `members` accepts.
template <class Members>
bool identified_objects(const JsonValue& value, std::size_t max, UniqueTexts& ids, Members members) {
  // The set must be empty on entry, which item() sees to by clearing its sets before the first
  // list is checked.
  const JsonArray* a = bounded_array(value, max);
  if (!a) return false;
  for (const JsonValue& e : *a) {
    const JsonObject* o = e.as_object();
    const SecureString* id = o ? checks::required_text(*o, member::kId, false) : nullptr;
    // A null id also covers an element that is not an object, so the object is dereferenced only
    // when it exists.
    if (!id || !members(*o)) return false;
    ids.add(id->view());
  }
  // Uniqueness is asked once, after the last element, so a malformed element is refused before any
  // duplicate is.
  return ids.unique();
}

// The address may be empty but must be present, as must the match mode. The advanced type and
// pattern are each optional, and neither is required by the mode "advanced".
bool ItemChecker::urls(const JsonValue& value, ItemSets& sets) {
  return identified_objects(value, kMaxUrls, sets.urls, [](const JsonObject& o) {
    const JsonValue* advanced = o.find(member::kAdvancedMatchType);
    return checks::required_text(o, member::kUrl, true) &&
           checks::required_word(o, member::kMatchMode, kUrlMatchModes) &&
           (!advanced || checks::is_word(*advanced, kAdvancedMatchTypes)) &&
           checks::optional_text(o, member::kAdvancedPattern);
  });
}

// Label and value must be present but may be empty, so a field that is not filled in yet is valid.
bool ItemChecker::custom_fields(const JsonValue& value, ItemSets& sets) {
  return identified_objects(value, kMaxCustomFields, sets.custom_fields, [](const JsonObject& o) {
    return checks::required_text(o, member::kLabel, true) && checks::required_text(o, member::kValue, true) &&
           checks::required_word(o, member::kType, kCustomFieldTypes) &&
           checks::optional_text(o, member::kAutofillName);
  });
}

bool ItemChecker::attachments(const JsonValue& value, ItemSets& sets) {
  return identified_objects(value, kMaxAttachments, sets.attachments, [](const JsonObject& o) {
    const JsonValue* size = o.find(member::kSize);
    // The size is required: an absent member and a value that is not an unsigned number both leave
    // n null and are refused below.
    const std::uint64_t* n = size ? size->as_unsigned() : nullptr;
    return checks::required_text(o, member::kName, false) && checks::required_text(o, member::kMimeType, true) &&
           checks::required_text(o, member::kCreatedAt, false) && n && *n <= kMaxAttachmentSize;
  });
}

// Each snapshot goes back through item() with history refused, which ends the recursion after one
// level. That call uses snapshot_sets, so it does not clear the history IDs being collected here.
bool ItemChecker::history(const JsonValue& value, ItemSets& sets) {
  return identified_objects(value, kMaxHistory, sets.history, [this](const JsonObject& o) {
    const JsonValue* snapshot = o.find(member::kItem);
    return checks::required_text(o, member::kCapturedAt, false) &&
           checks::required_word(o, member::kReason, history_reason::kAll) && snapshot && item(*snapshot, false);
  });
}

// The ID is optional here, so identified_objects does not fit. Entries without one take no part in
// the uniqueness test.
bool ItemChecker::totps(const JsonValue& value, ItemSets& sets) {
  const JsonArray* a = bounded_array(value, kMaxTotps);
  if (!a) return false;
  for (const JsonValue& e : *a) {
    if (!check_totp_config(e)) return false;
    // check_totp_config has already refused an ID that is not a text, so the pointer needs no
    // test.
    if (const JsonValue* id = e.find(member::kId)) sets.totps.add(id->as_string()->view());
  }
  return sets.totps.unique();
}

// An entry may be an object or an array of fields by position; both must read as a passkey and
// pass every stored passkey rule, the private key included. The passkey IDs and the credential IDs
// must each be unique within the item.
bool ItemChecker::passkeys(const JsonValue& value, ItemSets& sets) {
  const JsonArray* a = bounded_array(value, kMaxPasskeys);
  if (!a) return false;
  for (const JsonValue& e : *a) {
    auto passkey = read_vault_passkey(e.clone());
    if (!passkey || !check_stored_passkey(*passkey)) return false;
    // The record is a copy; the texts to compare are borrowed from the document.
    if (const JsonObject* o = e.as_object()) {
      // The reads below have no null tests: they rely on read_vault_passkey having accepted the
      // entry. A change to what it accepts has to be matched here.
      sets.passkey_ids.add(o->find(member::kId)->as_string()->view());
      sets.credential_ids.add(o->find(member::kCredentialId)->as_string()->view());
    } else {
      const JsonArray& fields = *e.as_array();
      // In the array form the passkey ID is at position 0 and the credential ID at position 1.
      sets.passkey_ids.add(fields[0].as_string()->view());
      sets.credential_ids.add(fields[1].as_string()->view());
    }
  }
  return sets.passkey_ids.unique() && sets.credential_ids.unique();
}

// Checks one item or, with history_allowed false, one snapshot, and stops at the first member
// refused. Inside a snapshot the inner member is recorded first and the outer item then adds its
// history member. Nesting depth is not tested here; callers run nesting_within afterwards.
bool ItemChecker::item(const JsonValue& value, bool history_allowed) {
  const JsonObject* o = value.as_object();
  if (!o) return false;
  for (std::string_view name : {member::kId, member::kName, member::kCreatedAt, member::kUpdatedAt})
    if (!checks::required_text(*o, name, false)) return refused.at(name);
  for (std::string_view name : {member::kUsername, member::kPassword, member::kUrl, member::kNotes, member::kLastUsedAt,
                                member::kExpiresAt, member::kReminderAt, member::kDeletedAt, member::kPurgeAfter})
    if (!checks::optional_text(*o, name)) return refused.at(name);
  for (std::string_view name : {member::kFavorite, member::kMatchSubdomains})
    if (!checks::optional_bool(*o, name)) return refused.at(name);
  if (const JsonValue* v = o->find(member::kType); v && !checks::is_word(*v, kItemTypes))
    return refused.at(member::kType);
  // Unlike the optional texts above, the folder ID may also be null.
  if (const JsonValue* v = o->find(member::kFolderId); v && !checks::null_or_text(*v))
    return refused.at(member::kFolderId);
  // A tag may be an empty text, a related item ID may not.
  if (!text_list(o->find(member::kTags), kMaxTags, true)) return refused.at(member::kTags);
  if (!text_list(o->find(member::kRelatedItemIds), kMaxRelatedItems, false)) return refused.at(member::kRelatedItemIds);

  // The outer item's sets are still in use while its snapshots are checked, so a snapshot must get
  // the other ones.
  ItemSets& sets = history_allowed ? item_sets : snapshot_sets;
  sets.clear();
  if (const JsonValue* v = o->find(member::kUrls); v && !urls(*v, sets)) return refused.at(member::kUrls);
  if (const JsonValue* v = o->find(member::kCustomFields); v && !custom_fields(*v, sets))
    return refused.at(member::kCustomFields);
  if (const JsonValue* v = o->find(member::kAttachments); v && !attachments(*v, sets))
    return refused.at(member::kAttachments);

  // With both names empty, section accepts nothing but texts in these four.
  for (std::string_view name :
       {member::kPaymentCard, member::kIdentity, member::kSoftwareLicense, member::kApiCredential})
    if (const JsonValue* v = o->find(name); v && !section(*v, {}, {})) return refused.at(name);
  if (const JsonValue* v = o->find(member::kSshKey); v && !section(*v, {}, member::kPort))
    return refused.at(member::kSshKey);
  if (const JsonValue* v = o->find(member::kWifi)) {
    const JsonValue* security = v->find(member::kSecurity);
    // The security member passes section as any text would, so the word list has to be applied
    // separately.
    if (!section(*v, member::kHidden, {}) || (security && !checks::is_word(*security, kWifiSecurity)))
      return refused.at(member::kWifi);
  }
  if (const JsonValue* v = o->find(member::kData); v && !data(*v)) return refused.at(member::kData);
  if (const JsonValue* v = o->find(member::kPasswordHistory); v && !password_history(*v))
    return refused.at(member::kPasswordHistory);
  if (const JsonValue* v = o->find(member::kHistory)) {
    // In a snapshot the mere presence of a history is refused, even an empty array.
    if (!v->is_array() || !history_allowed || !history(*v, sets)) return refused.at(member::kHistory);
  }
  // The single code and the list are checked independently: the ID of this one is not compared
  // with those in the list.
  if (const JsonValue* v = o->find(member::kTotp); v && !check_totp_config(*v)) return refused.at(member::kTotp);
  if (const JsonValue* v = o->find(member::kTotps); v && !totps(*v, sets)) return refused.at(member::kTotps);
  if (const JsonValue* v = o->find(member::kPasskeys); v && !passkeys(*v, sets)) return refused.at(member::kPasskeys);
  return true;
}

// A refusal of a check of one member of the document, named from the document.
CoreError refused_in(std::string_view owner, const CoreError& refusal) {
  // Joins owner and rule with a dot: "folders" and "id" give "folders.id". A refusal that names no
  // rule leaves the owner alone.
  SecureString rule(owner);
  if (!refusal.text.empty()) {
    rule.push_back('.');
    rule.append(refusal.text.view());
  }
  return CoreError::corrupt_vault(rule.view());
}

}  // namespace

// Checks a single item on its own, without comparing its identifiers to those of other items.
// nesting_within must come second, because only an accepted item is known to be an object that can
// be dereferenced.
Status<CoreError> check_vault_item(const JsonValue& item, bool history_allowed) {
  ItemChecker checker;
  if (!checker.item(item, history_allowed) || !checker.nesting_within(*item.as_object()))
    return fail(checker.refused.error(member::kItems));
  return ok_value;
}

Status<CoreError> validate_vault_model(const TolvaneVaultPlaintext& document) {
  return validate_vault_model(document, DocumentChanges());
}

// The caller's change record must report every item and folder that may differ from an already
// validated state, since an entry it leaves out is not checked for content again. Checks that span
// entries run over the whole document regardless.
Status<CoreError> validate_vault_model(const TolvaneVaultPlaintext& document, const DocumentChanges& changed) {
  if (document.version != 1) return fail(CoreError::corrupt_vault(member::kVersion));
  if (!check_text_length(document.id.view(), false)) return fail(CoreError::corrupt_vault(member::kId));
  if (!check_text_length(document.created_at.view(), false)) return fail(CoreError::corrupt_vault(member::kCreatedAt));
  if (!check_text_length(document.updated_at.view(), false)) return fail(CoreError::corrupt_vault(member::kUpdatedAt));
  // Both counts are bounded before the loops, and so before reserve() is given them as a size.
  if (document.items.size() > kMaxItems) return fail(CoreError::corrupt_vault(member::kItems));
  if (document.folders.size() > kMaxFolders) return fail(CoreError::corrupt_vault(member::kFolders));

  ItemChecker checker;
  UniqueTexts item_ids;
  UniqueTexts passkey_ids;
  UniqueTexts credential_ids;
  item_ids.reserve(document.items.size());
  for (const JsonValue& item : document.items) {
    // An item the changes leave out passed these rules as it is; the ids of
    // all are compared across the document below.
    const SecureString* id = doc::ItemView(item).id();
    // An item without an ID always takes the full check, which refuses it because the ID is
    // required. Past this block id is therefore not null.
    if (!id || changed.item_may_differ(id->view())) {
      if (!checker.item(item, true) || !checker.nesting_within(*item.as_object()))
        return fail(checker.refused.error(member::kItems));
    }
    item_ids.add(id->view());
    const JsonValue* passkeys = item.find(member::kPasskeys);
    if (const JsonArray* list = passkeys ? passkeys->as_array() : nullptr) {
      for (const JsonValue& p : *list) {
        // Checked above; at the top of the document only the object form counts.
        if (!p.is_object()) return fail(CoreError::corrupt_vault("items.passkeys"));
        // The sets in ItemChecker find duplicates within one item; these find them between items.
        // Passkeys inside history snapshots are not collected, so a snapshot may repeat an
        // identifier of a current item.
        passkey_ids.add(p.find(member::kId)->as_string()->view());
        credential_ids.add(p.find(member::kCredentialId)->as_string()->view());
      }
    }
  }
  // Duplicates can be judged only once every item has been added, the unchanged ones included,
  // since a new item may clash with an old one.
  if (!item_ids.unique()) return fail(CoreError::corrupt_vault("items.id"));
  if (!passkey_ids.unique()) return fail(CoreError::corrupt_vault("items.passkeys.id"));
  if (!credential_ids.unique()) return fail(CoreError::corrupt_vault("items.passkeys.credentialId"));

  UniqueTexts folder_ids;
  folder_ids.reserve(document.folders.size());
  for (const JsonValue& folder : document.folders) {
    const SecureString* id = doc::FolderView(folder).id();
    // As with items, a folder without an ID is always checked and refused, so id can be
    // dereferenced below.
    if (!id || changed.folder_may_differ(id->view())) {
      if (auto checked = check_vault_folder(folder); !checked)
        return fail(refused_in(member::kFolders, checked.error()));
    }
    folder_ids.add(id->view());
  }
  if (!folder_ids.unique()) return fail(CoreError::corrupt_vault("folders.id"));

  // Settings are checked in full each time; the change record is not asked about them.
  if (auto checked = check_vault_settings(document.settings); !checked)
    return fail(refused_in(member::kSettings, checked.error()));
  return ok_value;
}

}  // namespace tolvane::core
