#pragma once
// The KeePass XML document as typed records: one plain record per element,
// owning its children. Values stay as written where the conversion still has
// work to do (protected values as base64 text, pool binaries undecoded, tags
// unsplit); texts live in zeroing storage.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keepass/db/entry.hpp"
#include "keepass/format/open_error.hpp"
#include "keepass/xml/decoders.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

struct XmlTimes {
  std::optional<KeePassTimestamp> creation;
  std::optional<KeePassTimestamp> last_modification;
  std::optional<KeePassTimestamp> last_access;
  std::optional<KeePassTimestamp> expiry;
  std::optional<bool> expires;
  std::optional<std::uint64_t> usage_count;
  std::optional<KeePassTimestamp> location_changed;
};

struct XmlCustomDataItem {
  SecureString key;
  KeePassCustomDataValue value;
  std::optional<KeePassTimestamp> last_modification;
};

struct XmlCustomData {
  std::vector<XmlCustomDataItem> items;
};

struct XmlStringValue {
  bool is_protected = false;
  // The element's whole text as written, white space included; absent when
  // the element has no text at all.
  std::optional<SecureString> text;
};

struct XmlStringField {
  SecureString key;
  XmlStringValue value;
};

struct XmlBinaryField {
  SecureString key;
  std::uint64_t ref = 0;
};

struct XmlAutoTypeAssociation {
  SecureString window;
  SecureString keystroke_sequence;
};

struct XmlAutoType {
  bool enabled = false;
  std::optional<std::uint64_t> data_transfer_obfuscation;
  std::optional<SecureString> default_sequence;
  std::vector<XmlAutoTypeAssociation> associations;
};

struct XmlEntry {
  UuidBytes uuid{};
  std::optional<std::uint64_t> icon_id;
  std::optional<UuidBytes> custom_icon_uuid;
  std::optional<KeePassColor> foreground;
  std::optional<KeePassColor> background;
  std::optional<SecureString> override_url;
  std::optional<SecureString> tags;
  std::optional<XmlTimes> times;
  std::vector<XmlStringField> strings;
  std::vector<XmlBinaryField> binaries;
  std::optional<XmlAutoType> auto_type;
  std::optional<std::vector<XmlEntry>> history;
  std::optional<XmlCustomData> custom_data;
  std::optional<bool> quality_check;
  std::optional<UuidBytes> previous_parent_group;
};

struct XmlGroup;

// One child of a group: exactly one of the two is set.
struct XmlGroupChild {
  std::unique_ptr<XmlGroup> group;
  std::unique_ptr<XmlEntry> entry;
};

struct XmlGroup {
  UuidBytes uuid{};
  SecureString name;
  std::optional<SecureString> notes;
  std::optional<SecureString> tags;
  std::optional<std::uint64_t> icon_id;
  std::optional<UuidBytes> custom_icon_uuid;
  std::optional<XmlTimes> times;
  std::optional<bool> is_expanded;
  std::optional<SecureString> default_auto_type_sequence;
  std::optional<bool> enable_auto_type;
  std::optional<bool> enable_searching;
  std::optional<UuidBytes> last_top_visible_entry;
  std::optional<XmlCustomData> custom_data;
  std::vector<XmlGroupChild> children;  // document order
  std::optional<UuidBytes> previous_parent_group;
};

struct XmlDeletedObject {
  UuidBytes uuid{};
  std::optional<KeePassTimestamp> deletion_time;
};

struct XmlRoot {
  XmlGroup group;
  std::optional<std::vector<XmlDeletedObject>> deleted_objects;
};

struct XmlMemoryProtection {
  std::optional<bool> protect_title;
  std::optional<bool> protect_username;
  std::optional<bool> protect_password;
  std::optional<bool> protect_url;
  std::optional<bool> protect_notes;
};

struct XmlIcon {
  UuidBytes uuid{};
  std::optional<SecureString> name;
  std::optional<KeePassTimestamp> last_modification;
  SecureBytes data;
};

// A binary of the Meta pool, undecoded.
struct XmlPoolBinary {
  SecureString text;  // base64
  std::uint64_t id = 0;
  std::optional<bool> compressed;
  std::optional<bool> is_protected;
};

struct XmlMeta {
  std::optional<SecureString> generator;
  std::optional<SecureString> database_name;
  std::optional<KeePassTimestamp> database_name_changed;
  std::optional<SecureString> database_description;
  std::optional<KeePassTimestamp> database_description_changed;
  std::optional<SecureString> default_username;
  std::optional<KeePassTimestamp> default_username_changed;
  std::optional<std::uint64_t> maintenance_history_days;
  std::optional<KeePassColor> color;
  std::optional<KeePassTimestamp> master_key_changed;
  std::optional<std::int64_t> master_key_change_rec;
  std::optional<std::int64_t> master_key_change_force;
  std::optional<XmlMemoryProtection> memory_protection;
  std::optional<std::vector<XmlIcon>> custom_icons;
  std::optional<bool> recycle_bin_enabled;
  std::optional<UuidBytes> recycle_bin_uuid;
  std::optional<KeePassTimestamp> recycle_bin_changed;
  std::optional<UuidBytes> entry_templates_group;
  std::optional<KeePassTimestamp> entry_templates_group_changed;
  std::optional<UuidBytes> last_selected_group;
  std::optional<UuidBytes> last_top_visible_group;
  std::optional<std::int64_t> history_max_items;
  std::optional<std::int64_t> history_max_size;
  std::optional<KeePassTimestamp> settings_changed;
  std::optional<std::vector<XmlPoolBinary>> binaries;
  std::optional<XmlCustomData> custom_data;
};

struct KeePassFile {
  XmlMeta meta;
  XmlRoot root;
};

// Reads the whole document (UTF-8, borrowed) into its records in one pass.
// The failure is the message that follows "Error parsing XML inside KDBX: ".
Result<KeePassFile, std::string> parse_keepass_document(std::span<const std::uint8_t> xml);

// The same reading with the structure budget checked in the same pass: the
// outcome of the budget scan followed by parse_keepass_document, as a
// `StructureBudgetExceeded` or `XmlDocument` failure of the XML stage.
Result<KeePassFile, KeePassXmlError> parse_keepass_document_within_budget(std::span<const std::uint8_t> xml);

}  // namespace tolvane::keepass
