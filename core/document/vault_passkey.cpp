/*
 * Moves a stored passkey between JSON and two record forms: an owned one that takes its texts out
 * of a consumed value, and a borrowed one whose views point into a value left intact. Every reader
 * turns a member into an index from 0 to 13, by name in the object form and by position in the
 * array form. That index then selects the field to fill and the JSON kind it must have. The writer
 * goes back through the same name table, so the table, the index constants and the switches must
 * change together.
 */
#include "core/document/vault_passkey.hpp"

#include <array>
#include <bitset>
#include <limits>

#include "core/document/members.hpp"

namespace tolvane::core {
namespace {

// The position of a name here is its member index, so the order must match the declaration order
// of the record, the cases of text_member and the four constants below. Swapping two text names
// would still fill all fourteen members, but with two values exchanged: "rpId" is entry 2 and
// lands in p.rp_id only because case 2 says so.
constexpr std::array<std::string_view, kVaultPasskeyMemberCount> kNames = {
    member::kId,          member::kCredentialId,    member::kRpId,
    member::kUsername,    member::kUserDisplayName, member::kUserHandle,
    member::kKey,         member::kAlgorithm,       member::kCreatedAt,
    member::kUpdatedAt,   member::kState,           member::kBackupEligible,
    member::kBackupState, member::kSignCount};

// Written out by hand, not built from kNames, so a renamed member needs a change here too. Being a
// literal, it outlives the call that returns a view of it.
constexpr std::string_view kUnknownMember =
    "unknown field, expected one of `id`, `credentialId`, `rpId`, `username`, `userDisplayName`, `userHandle`, "
    "`key`, `algorithm`, `createdAt`, `updatedAt`, `state`, `backupEligible`, `backupState`, `signCount`";

// The indices of the members that are not texts. text_member has no case for 7, 11, 12 and 13, and
// the null it returns for them is what sends them to read_plain_member.
constexpr std::size_t kAlgorithm = 7;
constexpr std::size_t kBackupEligible = 11;
constexpr std::size_t kBackupState = 12;
constexpr std::size_t kSignCount = 13;

// The text member at `index` of either form of a passkey (owned or borrowed).
template <class Passkey>
auto text_member(Passkey& p, std::size_t index) noexcept -> decltype(&p.id) {
  switch (index) {
    case 0: return &p.id;
    case 1: return &p.credential_id;
    case 2: return &p.rp_id;
    case 3: return &p.username;
    case 4: return &p.user_display_name;
    case 5: return &p.user_handle;
    case 6: return &p.key;
    case 8: return &p.created_at;
    case 9: return &p.updated_at;
    case 10: return &p.state;
    default: return nullptr;
  }
}

// Reads a member that is not a text (algorithm, the two flags, the counter)
// into either form of the record when `value` is of the member's kind.
template <class Record>
bool read_plain_member(Record& p, std::size_t index, const JsonValue& value) noexcept {
  switch (index) {
    case kAlgorithm:
      if (const auto* u = value.as_unsigned()) {
        // Anything above 2^63 - 1 would turn negative in the cast: 18446744073709551609 would be
        // stored as -7 and pass for a real algorithm number.
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        p.algorithm = static_cast<std::int64_t>(*u);
        return true;
      }
      // Negative integers are a separate kind of JsonValue, so an algorithm such as -7 arrives
      // here and not in the branch above. A value of neither kind is refused.
      if (const auto* n = value.as_negative()) {
        p.algorithm = *n;
        return true;
      }
      return false;
    case kBackupEligible:
    case kBackupState: {
      const bool* b = value.as_bool();
      if (!b) return false;
      (index == kBackupEligible ? p.backup_eligible : p.backup_state) = *b;
      return true;
    }
    case kSignCount: {
      const auto* u = value.as_unsigned();
      // The largest counter taken is 4294967295; one more would be cut to 0 by the cast.
      if (!u || *u > std::numeric_limits<std::uint32_t>::max()) return false;
      p.sign_count = static_cast<std::uint32_t>(*u);
      return true;
    }
    default: return false;
  }
}

// Moves `value` into member `index` when it is of the member's kind.
bool read_member(VaultPasskey& p, std::size_t index, JsonValue& value) noexcept {
  if (SecureString* text = text_member(p, index)) {
    SecureString* s = value.as_string();
    // The kind is tested before the move, so a refused value leaves the member as it was.
    if (!s) return false;
    *text = std::move(*s);
    return true;
  }
  return read_plain_member(p, index, value);
}

// Points member `index` of `p` at `value` when it is of the member's kind.
bool view_member(VaultPasskeyRef& p, std::size_t index, const JsonValue& value) noexcept {
  if (std::string_view* text = text_member(p, index)) {
    const SecureString* s = value.as_string();
    // Past this test the member is only a view into `value`, which is why this reader takes it by
    // const reference and moves nothing out.
    if (!s) return false;
    *text = s->view();
    return true;
  }
  return read_plain_member(p, index, value);
}

}  // namespace

// The values are matched to the fields by position, and neighbours of the same type would swap
// without a compile error, so keep the declaration order. The views point into this object: a
// reference made from a temporary VaultPasskey dangles at the end of that expression.
VaultPasskey::operator VaultPasskeyRef() const noexcept {
  return {id.view(),          credential_id.view(), rp_id.view(), username.view(),   user_display_name.view(),
          user_handle.view(), key.view(),           algorithm,    created_at.view(), updated_at.view(),
          state.view(),       backup_eligible,      backup_state, sign_count};
}

// Each text gets its own SecureString, so the result no longer depends on the document the views
// came from. Positional as well, in the declaration order of VaultPasskey.
VaultPasskey VaultPasskeyRef::owned() const {
  return {SecureString(id),
          SecureString(credential_id),
          SecureString(rp_id),
          SecureString(username),
          SecureString(user_display_name),
          SecureString(user_handle),
          SecureString(key),
          algorithm,
          SecureString(created_at),
          SecureString(updated_at),
          SecureString(state),
          backup_eligible,
          backup_state,
          sign_count};
}

Result<std::size_t, std::string_view> match_vault_passkey_field(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return i;
  return fail(kUnknownMember);
}

// Consumes the object and moves its texts into the record. `seen` has one bit per member: it
// catches a name given twice inside the loop and a missing one after it.
Result<VaultPasskey, PasskeyReadError> read_vault_passkey_object(JsonObject object) {
  VaultPasskey p;  // its SecureStrings wipe themselves if the reading fails
  std::bitset<kVaultPasskeyMemberCount> seen;
  for (auto& [name, value] : object) {
    auto index = match_vault_passkey_field(name.view());
    // The order of the tests matters: `*index` may be read only once the name is known, and a
    // repeated name must be refused before its value overwrites the first.
    if (!index || seen.test(*index) || !read_member(p, *index, value)) return fail(PasskeyReadError{});
    seen.set(*index);
  }
  // An object without `signCount` passes the loop with 13 bits set and is refused here; otherwise
  // the default 0 would pass for a stored value.
  if (!seen.all()) return fail(PasskeyReadError{});
  return p;
}

Result<VaultPasskey, PasskeyReadError> read_vault_passkey_array(JsonArray array) {
  // Position stands for the name, so exactly fourteen elements fill each index once and no `seen`
  // set is needed. A shorter array would leave defaults in the last members.
  if (array.size() != kVaultPasskeyMemberCount) return fail(PasskeyReadError{});
  VaultPasskey p;
  for (std::size_t i = 0; i < array.size(); ++i)
    if (!read_member(p, i, array[i])) return fail(PasskeyReadError{});
  return p;
}

Result<VaultPasskey, PasskeyReadError> read_vault_passkey(JsonValue value) {
  if (JsonObject* o = value.as_object()) return read_vault_passkey_object(std::move(*o));
  if (JsonArray* a = value.as_array()) return read_vault_passkey_array(std::move(*a));
  return fail(PasskeyReadError{});
}

// An empty array gives an empty list, while a value that is not an array is an error. When an
// element fails, the records read before it are destroyed with `out`.
Result<std::vector<VaultPasskey>, PasskeyReadError> read_vault_passkeys(JsonValue value) {
  JsonArray* elements = value.as_array();
  if (!elements) return fail(PasskeyReadError{});
  std::vector<VaultPasskey> out;
  out.reserve(elements->size());
  for (JsonValue& element : *elements) {
    auto p = read_vault_passkey(std::move(element));
    if (!p) return fail(PasskeyReadError{});
    out.push_back(std::move(p).value());
  }
  return out;
}

// Repeats the object and array walks of the consuming readers over a const value. The two sets
// must accept the same input, so a rule changed in one has to change in the other.
Result<VaultPasskeyRef, PasskeyReadError> read_vault_passkey_ref(const JsonValue& value) {
  VaultPasskeyRef p;
  if (const JsonObject* object = value.as_object()) {
    std::bitset<kVaultPasskeyMemberCount> seen;
    for (const auto& [name, member] : *object) {
      auto index = match_vault_passkey_field(name.view());
      if (!index || seen.test(*index) || !view_member(p, *index, member)) return fail(PasskeyReadError{});
      seen.set(*index);
    }
    if (!seen.all()) return fail(PasskeyReadError{});
    return p;
  }
  const JsonArray* array = value.as_array();
  if (!array || array->size() != kVaultPasskeyMemberCount) return fail(PasskeyReadError{});
  for (std::size_t i = 0; i < array->size(); ++i)
    if (!view_member(p, i, (*array)[i])) return fail(PasskeyReadError{});
  return p;
}

Result<std::vector<VaultPasskeyRef>, PasskeyReadError> read_vault_passkey_refs(const JsonValue& value) {
  const JsonArray* elements = value.as_array();
  if (!elements) return fail(PasskeyReadError{});
  std::vector<VaultPasskeyRef> out;
  out.reserve(elements->size());
  for (const JsonValue& element : *elements) {
    auto p = read_vault_passkey_ref(element);
    if (!p) return fail(PasskeyReadError{});
    // Copies views and numbers only. The texts stay in `value`, so growing or returning the vector
    // does not disturb them.
    out.push_back(*p);
  }
  return out;
}

JsonObject write_vault_passkey(const VaultPasskeyRef& p) {
  JsonObject::Members members;
  members.reserve(kVaultPasskeyMemberCount);
  // The index picks the key, so a wrong number here would store a text under another member's name
  // and read back into the wrong field.
  auto text = [&](std::size_t index, std::string_view s) {
    members.emplace_back(SecureString(kNames[index]), JsonValue(s));
  };
  text(0, p.id);
  text(1, p.credential_id);
  text(2, p.rp_id);
  text(3, p.username);
  text(4, p.user_display_name);
  text(5, p.user_handle);
  text(6, p.key);
  members.emplace_back(SecureString(kNames[kAlgorithm]), JsonValue::integer(p.algorithm));
  text(8, p.created_at);
  text(9, p.updated_at);
  text(10, p.state);
  members.emplace_back(SecureString(kNames[kBackupEligible]), JsonValue(p.backup_eligible));
  members.emplace_back(SecureString(kNames[kBackupState]), JsonValue(p.backup_state));
  // Widened to the unsigned kind, which is the one read_plain_member asks for when the counter is
  // read back.
  members.emplace_back(SecureString(kNames[kSignCount]), JsonValue(static_cast<std::uint64_t>(p.sign_count)));
  return JsonObject::from_members(std::move(members));
}

}  // namespace tolvane::core
