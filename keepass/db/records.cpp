// Constructors and value types of the KeePass database records.
#include "keepass/db/attachment.hpp"
#include "keepass/db/entry.hpp"
#include "keepass/db/group.hpp"
#include "keepass/db/times.hpp"

namespace tolvane::keepass {

// A clock reading of 1999 ms becomes second 1. The expiry field is left unset.
KeePassTimes new_keepass_times(UtcDateTime now) {
  // Floor to whole seconds (also before 1970).
  std::int64_t seconds = now.unix_ms / 1000;
  // Integer division truncates toward zero, so negative times with a remainder need one more step
  // down: -1500 ms divides to -1 with remainder -500 and becomes -2, while -2000 ms has no
  // remainder and stays -2.
  if (now.unix_ms % 1000 < 0) --seconds;
  const UtcDateTime made = UtcDateTime::from_unix_seconds(seconds);
  KeePassTimes t;
  t.usage_count = 0;
  t.creation = made;
  t.last_modification = made;
  t.last_access = made;
  t.location_changed = made;
  t.expires = false;
  return t;
}

KeePassAttachmentData KeePassAttachmentData::plain(SecureBytes bytes) {
  KeePassAttachmentData d;
  d.plain_ = std::move(bytes);
  return d;
}

// The filled box is itself the mark of protection, so even empty protected bytes get one; plain
// data leaves it null.
KeePassAttachmentData KeePassAttachmentData::protected_bytes(SecureBytes bytes) {
  KeePassAttachmentData d;
  d.boxed_ = std::make_unique<SecureBytes>(std::move(bytes));
  return d;
}

namespace {
// Used length first, then the whole capacity; the allocator wipes once more
// as it frees.
void wipe_bytes(SecureBytes& b) noexcept {
  secure_wipe(b.data(), b.size());
  secure_wipe(b.data(), b.capacity());
}
}  // namespace

// Runs before the members are destroyed, so both buffers are still allocated while they are
// overwritten. The box is null for plain data, hence the check.
KeePassAttachmentData::~KeePassAttachmentData() {
  wipe_bytes(plain_);
  if (boxed_) wipe_bytes(*boxed_);
}

// The span borrows the buffer and must not outlive this object or a change to its data.
std::span<const std::uint8_t> KeePassAttachmentData::bytes() const noexcept {
  return boxed_ ? std::span<const std::uint8_t>(*boxed_) : std::span<const std::uint8_t>(plain_);
}

// Copies the bytes into a buffer of their own and rebuilds through the matching factory, so the
// copy keeps the protected or plain kind.
KeePassAttachmentData KeePassAttachmentData::clone() const {
  const auto b = bytes();
  SecureBytes copy(b.begin(), b.end());
  return is_protected() ? protected_bytes(std::move(copy)) : plain(std::move(copy));
}

// The temporary SecureString selects the rvalue overload below, so this does not call itself.
KeePassValue KeePassValue::plain(std::string_view text) { return plain(SecureString(text)); }

KeePassValue KeePassValue::protected_text(std::string_view text) { return protected_text(SecureString(text)); }

KeePassValue KeePassValue::plain(SecureString&& text) {
  KeePassValue v;
  v.plain_ = std::move(text);
  return v;
}

KeePassValue KeePassValue::protected_text(SecureString&& text) {
  KeePassValue v;
  v.boxed_ = std::make_unique<SecureString>(std::move(text));
  return v;
}

KeePassValue KeePassValue::clone() const { return is_protected() ? protected_text(text()) : plain(text()); }

KeePassEntry new_keepass_entry(EntryId id, GroupId parent) {
  KeePassEntry e;
  e.id = id;
  e.parent = parent;
  // Makes the list present but empty, so get_history_entry answers nothing even for index 0.
  e.history.emplace();
  e.quality_check = true;
  return e;
}

// The map's hash and equality are transparent, so the name is looked up as a view without building
// a SecureString key. The returned text borrows from the entry and is invalid once that field is
// replaced or removed. A present but empty field gives an empty view, not nullopt.
std::optional<std::string_view> read_entry_field(const KeePassEntry& entry, std::string_view name) {
  const auto it = entry.fields.find(name);
  if (it == entry.fields.end()) return std::nullopt;
  return it->second.text();
}
std::optional<std::string_view> read_entry_title(const KeePassEntry& e) { return read_entry_field(e, "Title"); }
std::optional<std::string_view> read_entry_username(const KeePassEntry& e) { return read_entry_field(e, "UserName"); }
std::optional<std::string_view> read_entry_password(const KeePassEntry& e) { return read_entry_field(e, "Password"); }
std::optional<std::string_view> read_entry_url(const KeePassEntry& e) { return read_entry_field(e, "URL"); }

// An rvalue reference alone moves nothing; the local object takes the text over and releases it
// when the function ends.
void wipe_keepass_value(KeePassValue&& value) noexcept { KeePassValue released(std::move(value)); }

void wipe_entry_attachment_names(KeePassEntry& entry) { entry.attachments.clear(); }

// Only builds the record. add_group_with_id is what stores it and lists it under its parent; an
// absent parent is used for the root.
KeePassGroup new_keepass_group(GroupId id, std::optional<GroupId> parent) {
  KeePassGroup g;
  g.id = id;
  g.parent = parent;
  g.is_expanded = true;
  return g;
}

}  // namespace tolvane::keepass
