#pragma once
// Entries of a KeePass database and the value types they share with groups.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keepass/db/ids.hpp"
#include "keepass/db/times.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

// The value of a string field: plain text, or protected text in a heap box of
// its own. Readers see both as text; both are overwritten before release.
class KeePassValue {
 public:
  static KeePassValue plain(std::string_view text);
  static KeePassValue protected_text(std::string_view text);
  // The same taking the text over.
  static KeePassValue plain(SecureString&& text);
  static KeePassValue protected_text(SecureString&& text);

  KeePassValue() = default;
  KeePassValue(KeePassValue&&) noexcept = default;
  KeePassValue& operator=(KeePassValue&&) noexcept = default;
  KeePassValue(const KeePassValue&) = delete;
  KeePassValue& operator=(const KeePassValue&) = delete;

  // The explicit way to copy a value; a protected copy gets a box of its own.
  KeePassValue clone() const;

  bool is_protected() const noexcept { return boxed_ != nullptr; }
  std::string_view text() const noexcept { return boxed_ ? boxed_->view() : plain_.view(); }

 private:
  SecureString plain_;
  std::unique_ptr<SecureString> boxed_;
};

struct KeePassColor {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const KeePassColor&, const KeePassColor&) = default;
};

// None, a built-in icon number, or a custom icon of the database by UUID.
struct KeePassBuiltinIcon {
  std::uint64_t number = 0;
  friend bool operator==(const KeePassBuiltinIcon&, const KeePassBuiltinIcon&) = default;
};
struct KeePassCustomIconRef {
  UuidBytes uuid{};
  friend bool operator==(const KeePassCustomIconRef&, const KeePassCustomIconRef&) = default;
};
using KeePassIcon = std::variant<std::monostate, KeePassBuiltinIcon, KeePassCustomIconRef>;

struct KeePassAutoTypeAssociation {
  SecureString window;
  SecureString keystroke_sequence;
};

struct KeePassAutoType {
  bool enabled = false;
  bool data_transfer_obfuscation = false;
  std::optional<SecureString> default_sequence;
  std::vector<KeePassAutoTypeAssociation> associations;
};

// A custom data value is text, or bytes when its text was base64.
using KeePassCustomDataValue = std::variant<SecureString, SecureBytes>;

struct KeePassCustomDataItem {
  std::optional<KeePassCustomDataValue> value;
  std::optional<UtcDateTime> last_modification;
};

// An entry, or one historical version of an entry.
struct KeePassEntry {
  EntryId id;
  GroupId parent;
  KeePassTimes times;
  KeyedMap<SecureString, KeePassValue> fields;
  std::vector<SecureString> tags;
  KeePassIcon icon;
  std::optional<KeePassColor> foreground;
  std::optional<KeePassColor> background;
  std::optional<SecureString> override_url;
  std::optional<KeePassAutoType> auto_type;
  KeyedMap<SecureString, AttachmentId> attachments;
  KeyedMap<SecureString, KeePassCustomDataItem> custom_data;
  std::optional<std::vector<KeePassEntry>> history;
  bool quality_check = true;
  std::optional<UuidBytes> previous_parent_group;
};

// A blank entry of that group: no fields, an empty history list present,
// quality check on, no times (its reader gives them).
KeePassEntry new_keepass_entry(EntryId id, GroupId parent);

// The text of the field with exactly that name (case-sensitive), or nothing.
std::optional<std::string_view> read_entry_field(const KeePassEntry& entry, std::string_view name);
std::optional<std::string_view> read_entry_title(const KeePassEntry& entry);
std::optional<std::string_view> read_entry_username(const KeePassEntry& entry);
std::optional<std::string_view> read_entry_password(const KeePassEntry& entry);
std::optional<std::string_view> read_entry_url(const KeePassEntry& entry);

// Releases a value that a newer one replaces. Both forms overwrite their text
// and its whole buffer with zeros on release (a protected value its box too),
// so taking the value and letting it go is the wipe.
void wipe_keepass_value(KeePassValue&& value) noexcept;

// Releases every attachment name of the record (each overwritten with zeros
// as it goes); the map is left empty, its buckets kept. The attachments
// themselves stay.
void wipe_entry_attachment_names(KeePassEntry& entry);

}  // namespace tolvane::keepass
