/*
 * Lists stored passkeys and changes them: their state, their user names, their backup flag, or
 * their removal. The changing operations first take the edit time, then check their arguments,
 * then edit a clone of the const document, so a failure leaves the caller's document as it was.
 * All of these but deletion pass a small function to edit_passkeys, which walks the items,
 * collects that function's Offers and stamps what changed; deletion has its own walk. An edited
 * clone is validated again before it is handed back, and affected_count tells the caller whether
 * anything changed.
 */
#include "items/passkeys/passkey_lifecycle.hpp"

#include <string>
#include <vector>

#include "core/document/document_copy.hpp"
#include "core/document/document_view.hpp"
#include "core/document/passkey_checks.hpp"
#include "core/document/text_checks.hpp"
#include "core/document/validation.hpp"
#include "items/passkeys/passkey_reading.hpp"
#include "support/api_errors.hpp"

namespace tolvane::items {
namespace {

constexpr std::string_view kActive = "active";
constexpr std::string_view kHidden = "hidden";
constexpr std::string_view kGenerationPrefix = "sha256:";
// Seven characters of prefix and 64 hexadecimal digits: 7 + 64 = 71.
constexpr std::size_t kGenerationLength = 71;

// What an operation makes of one passkey it is offered: whether it selects
// it, and the changed record when the change alters a value.
struct Offer {
  // May be true while `changed` is empty: the passkey was meant but already has the wanted values.
  bool selected = false;
  std::optional<core::VaultPasskey> changed;
};

struct EditOutcome {
  PasskeyChange change;
  // Keeps "found but already right" apart from "not found"; affected_count is 0 in both cases.
  bool selected_any = false;
};

Status<ApiError> check_document(const core::TolvaneVaultPlaintext& document) {
  if (!core::validate_vault_model(document)) return fail(api_errors::invalid_passkey_request);
  return ok_value;
}

// `changed` runs parallel to `stored`: slot i holds the new record or nothing, in which case the
// stored one is written back. Order and length stay the same.
JsonValue write_passkey_list(const std::vector<core::VaultPasskeyRef>& stored,
                             std::vector<std::optional<core::VaultPasskey>>& changed) {
  JsonArray out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i)
    out.push_back(
        JsonValue(changed[i] ? core::write_vault_passkey(*changed[i]) : core::write_vault_passkey(stored[i])));
  return JsonValue(std::move(out));
}

// The edit pass the set-state, signal and backup operations share, from the
// document check on: every passkey of every item outside the trash is offered
// to `offer` (with its item's id); only real changes are written, counted and
// stamped with `edit_time`, and an item none of whose passkeys changed is
// left exactly as it was.
template <class OfferFn>
Result<EditOutcome, ApiError> edit_passkeys(const core::TolvaneVaultPlaintext& document, std::string_view edit_time,
                                            OfferFn&& offer) {
  if (auto checked = check_document(document); !checked) return fail(checked.error());
  EditOutcome out{{core::clone_vault_document(document), 0}, false};
  for (JsonValue& item : out.change.document.items) {
    // An item that fails this test ends the whole edit, even a trashed one, since the trash test
    // comes later; deletion skips such an item instead.
    if (!is_passkey_walk_item(item)) return fail(api_errors::invalid_passkey_request);
    const doc::ItemView view(item);
    // Tested before the id, so a trashed item without an id does not fail the edit here.
    if (view.in_trash()) continue;
    const SecureString* item_id = view.id();
    if (!item_id) return fail(api_errors::invalid_passkey_request);
    if (!item.find(member::kPasskeys)) continue;
    auto passkeys = read_item_passkeys(item);
    if (!passkeys) return fail(passkeys.error());
    std::vector<std::optional<core::VaultPasskey>> changed(passkeys->size());
    bool item_changed = false;
    for (std::size_t i = 0; i < passkeys->size(); ++i) {
      Offer o = offer(item_id->view(), (*passkeys)[i]);
      // Selection is recorded before the skip below, so a passkey that already has the wanted
      // values still counts as found.
      out.selected_any = out.selected_any || o.selected;
      if (!o.changed) continue;
      // Reached only for a real change, so repeating a request moves no timestamp.
      o.changed->updated_at = SecureString(edit_time);
      changed[i] = std::move(o.changed);
      item_changed = true;
      ++out.change.affected_count;
    }
    if (!item_changed) continue;
    // Written out in full before set() below replaces the list the refs were read from.
    JsonValue list = write_passkey_list(*passkeys, changed);
    JsonObject& object = *item.as_object();
    object.set(member::kPasskeys, std::move(list));
    object.set(member::kUpdatedAt, JsonValue(edit_time));
  }
  if (out.change.affected_count > 0) out.change.document.updated_at = SecureString(edit_time);
  // The edited copy must pass the same validation as the input; if it does not, it is dropped and
  // the request refused.
  if (auto checked = check_document(out.change.document); !checked) return fail(checked.error());
  return out;
}

// The passkey with `state`, or none when it already has it.
std::optional<core::VaultPasskey> with_state(const core::VaultPasskeyRef& p, std::string_view state) {
  // No record means no change: edit_passkeys then leaves the count and the timestamps alone.
  if (p.state == state) return std::nullopt;
  core::VaultPasskey changed = p.owned();
  changed.state = SecureString(state);
  return changed;
}

JsonValue write_lifecycle_entry(const SecureString& item_id, const SecureString& item_name,
                                const core::VaultPasskeyRef& p) {
  JsonObject::Members members = passkey_summary_members(item_id, item_name, p, 5);
  auto add = [&](std::string_view name, JsonValue value) {
    members.emplace_back(SecureString(name), std::move(value));
  };
  add("backupEligible", JsonValue(p.backup_eligible));
  add("backupState", JsonValue(p.backup_state));
  add("createdAt", JsonValue(p.created_at));
  add("state", JsonValue(p.state));
  add("updatedAt", JsonValue(p.updated_at));
  return JsonValue(JsonObject::from_members(std::move(members)));
}

bool lower_hex_digit(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The form is tested on `sent` alone, which is enough once the two are equal. Equal texts still
// fail when malformed, such as two empty ones, or two made of "sha256:" and 64 times an upper-case
// "A".
bool generation_matches(std::string_view sent, std::string_view current) noexcept {
  if (sent != current || sent.size() != kGenerationLength || !sent.starts_with(kGenerationPrefix)) return false;
  for (char c : sent.substr(kGenerationPrefix.size()))
    if (!lower_hex_digit(c)) return false;
  return true;
}

}  // namespace

Result<JsonArray, ApiError> handle_passkey_lifecycle_list(const core::TolvaneVaultPlaintext& document) {
  if (auto checked = check_document(document); !checked) return fail(checked.error());
  JsonArray out;
  // Entries gather in `out` as the walk goes; when it fails midway, the partial list is discarded.
  auto walked = walk_live_passkeys(
      document, [&](const SecureString& id, const SecureString& name, const core::VaultPasskeyRef& p) {
        out.push_back(write_lifecycle_entry(id, name, p));
      });
  if (!walked) return fail(walked.error());
  return out;
}

Result<PasskeyChange, ApiError> handle_passkey_lifecycle_set_state(const core::TolvaneVaultPlaintext& document,
                                                                   std::string_view item_id,
                                                                   std::string_view passkey_id, bool active,
                                                                   const ServiceContext& context) {
  // Taken before the argument checks, so a failing clock is reported ahead of bad arguments. The
  // text must outlive edit_passkeys, which is given a view of it.
  auto edit_time = passkey_edit_time(context);
  if (!edit_time) return fail(edit_time.error());
  if (item_id.empty() || passkey_id.empty()) return fail(api_errors::invalid_passkey_request);
  const std::string_view state = active ? kActive : kHidden;
  auto edited = edit_passkeys(document, *edit_time, [&](std::string_view id, const core::VaultPasskeyRef& p) {
    // Both ids must match, so the same passkey id under another item is left alone.
    if (id != item_id || p.id != passkey_id) return Offer{};
    return Offer{true, with_state(p, state)};
  });
  if (!edited) return fail(edited.error());
  // Success with a count of 0 means the passkey already had the state; only an id pair that
  // selected nothing is not found.
  if (!edited->selected_any) return fail(api_errors::passkey_not_found);
  return std::move(edited->change);
}

Result<PasskeyChange, ApiError> handle_passkey_lifecycle_delete(const core::TolvaneVaultPlaintext& document,
                                                                std::string_view item_id, std::string_view passkey_id,
                                                                const ServiceContext& context) {
  auto edit_time = passkey_edit_time(context);
  if (!edit_time) return fail(edit_time.error());
  if (item_id.empty() || passkey_id.empty()) return fail(api_errors::invalid_passkey_request);
  if (auto checked = check_document(document); !checked) return fail(checked.error());
  PasskeyChange out{core::clone_vault_document(document), 0};
  for (JsonValue& item : out.document.items) {
    if (!is_passkey_walk_item(item)) continue;
    const doc::ItemView view(item);
    const SecureString* id = view.id();
    if (view.in_trash() || !id || id->view() != item_id || !item.find(member::kPasskeys)) continue;
    auto passkeys = read_item_passkeys(item);
    if (!passkeys) return fail(passkeys.error());
    JsonArray kept;
    for (const core::VaultPasskeyRef& p : *passkeys)
      if (p.id != passkey_id) kept.push_back(JsonValue(core::write_vault_passkey(p)));
    // Nothing was dropped, so the search goes on with the next item; running out of items gives
    // passkey_not_found.
    if (kept.size() == passkeys->size()) continue;
    JsonObject& object = *item.as_object();
    // Dropping the last passkey removes the member itself, so no empty list is left behind.
    if (kept.empty()) {
      object.erase(member::kPasskeys);
    } else {
      object.set(member::kPasskeys, JsonValue(std::move(kept)));
    }
    object.set(member::kUpdatedAt, JsonValue(std::string_view(*edit_time)));
    out.document.updated_at = SecureString(std::string_view(*edit_time));
    if (auto checked = check_document(out.document); !checked) return fail(checked.error());
    // The walk ends at the first item that loses a passkey, so a successful deletion reports 1 and
    // never 0.
    out.affected_count = 1;
    return out;
  }
  return fail(api_errors::passkey_not_found);
}

Result<PasskeyChange, ApiError> handle_passkey_signal_unknown_credential(const core::TolvaneVaultPlaintext& document,
                                                                         std::string_view rp_id,
                                                                         const SecureString& credential_id,
                                                                         const ServiceContext& context) {
  auto edit_time = passkey_edit_time(context);
  if (!edit_time) return fail(edit_time.error());
  if (!core::validate_relying_party_id(rp_id)) return fail(api_errors::invalid_passkey_request);
  // Parsed as a one-element set only to refuse a malformed id the way the list operation does; the
  // match below compares the text.
  auto unknown = parse_credential_id_set(std::span<const SecureString>(&credential_id, 1));
  if (!unknown) return fail(unknown.error());
  auto edited = edit_passkeys(document, *edit_time, [&](std::string_view, const core::VaultPasskeyRef& p) {
    if (p.rp_id != rp_id || p.credential_id != credential_id.view()) return Offer{};
    return Offer{true, with_state(p, kHidden)};
  });
  if (!edited) return fail(edited.error());
  // selected_any is not consulted, so a credential that is not stored gives success with a count
  // of 0.
  return std::move(edited->change);
}

Result<PasskeyChange, ApiError> handle_passkey_signal_all_accepted_credentials(
    const core::TolvaneVaultPlaintext& document, std::string_view rp_id, std::string_view user_handle,
    std::span<const SecureString> accepted_credential_ids, const ServiceContext& context) {
  auto edit_time = passkey_edit_time(context);
  if (!edit_time) return fail(edit_time.error());
  if (!core::validate_relying_party_id(rp_id)) return fail(api_errors::invalid_passkey_request);
  if (auto checked = check_user_handle(user_handle); !checked) return fail(checked.error());
  auto accepted = parse_credential_id_set(accepted_credential_ids);
  if (!accepted) return fail(accepted.error());
  auto edited = edit_passkeys(document, *edit_time, [&](std::string_view, const core::VaultPasskeyRef& p) {
    if (p.rp_id != rp_id || p.user_handle != user_handle) return Offer{};
    // Works in both directions. With A active and B hidden, an accepted set of just B hides A and
    // activates B, a count of 2; an empty set would hide each passkey of this user handle at this
    // relying party.
    return Offer{true, with_state(p, accepted->contains(p.credential_id) ? kActive : kHidden)};
  });
  if (!edited) return fail(edited.error());
  return std::move(edited->change);
}

Result<PasskeyChange, ApiError> handle_passkey_signal_current_user_details(
    const core::TolvaneVaultPlaintext& document, std::string_view rp_id, std::string_view user_handle,
    std::string_view username, std::optional<std::string_view> user_display_name, const ServiceContext& context) {
  auto edit_time = passkey_edit_time(context);
  if (!edit_time) return fail(edit_time.error());
  if (!core::validate_relying_party_id(rp_id)) return fail(api_errors::invalid_passkey_request);
  if (auto checked = check_user_handle(user_handle); !checked) return fail(checked.error());
  if (username.empty() || !core::check_text_length(username, true) ||
      (user_display_name && !core::check_text_length(*user_display_name, true)))
    return fail(api_errors::invalid_passkey_request);
  auto edited = edit_passkeys(document, *edit_time, [&](std::string_view, const core::VaultPasskeyRef& p) {
    if (p.rp_id != rp_id || p.user_handle != user_handle) return Offer{};
    // An absent display name neither counts as a difference nor is written. With "ann" and "Ann"
    // stored, a request of "ann" alone changes nothing, while "anna" alone replaces the username
    // and keeps "Ann".
    const bool differs = p.username != username || (user_display_name && p.user_display_name != *user_display_name);
    if (!differs) return Offer{true, std::nullopt};
    core::VaultPasskey changed = p.owned();
    changed.username = SecureString(username);
    if (user_display_name) changed.user_display_name = SecureString(*user_display_name);
    return Offer{true, std::move(changed)};
  });
  if (!edited) return fail(edited.error());
  return std::move(edited->change);
}

Result<PasskeyChange, ApiError> handle_passkey_confirm_backup(const core::TolvaneVaultPlaintext& document,
                                                              std::string_view backed_up_generation,
                                                              std::string_view current_generation,
                                                              const ServiceContext& context) {
  auto edit_time = passkey_edit_time(context);
  if (!edit_time) return fail(edit_time.error());
  // Checked before anything is edited, so a generation that is not the current one marks no
  // passkey.
  if (!generation_matches(backed_up_generation, current_generation)) return fail(api_errors::invalid_passkey_request);
  auto edited = edit_passkeys(document, *edit_time, [](std::string_view, const core::VaultPasskeyRef& p) {
    // The flag only goes from false to true, and only on eligible passkeys, so a second
    // confirmation finds nothing to change and reports 0.
    if (!p.backup_eligible || p.backup_state) return Offer{};
    core::VaultPasskey changed = p.owned();
    changed.backup_state = true;
    return Offer{true, std::move(changed)};
  });
  if (!edited) return fail(edited.error());
  return std::move(edited->change);
}

}  // namespace tolvane::items
