/*
 * Holds plain data with no behaviour: the descriptive metadata of a database, and the settings for
 * how its file is stored. KeePassDatabase keeps one of each, as meta and config. Metadata fields
 * are optional so that an absent value stays distinct from an empty, zero or false one, while the
 * storage settings start from usable defaults, which new_keepass_database relies on by passing an
 * empty config.
 */
#pragma once
// The Meta element of a KeePass database and the way the file was stored.

#include <cstdint>
#include <optional>
#include <string>

#include "keepass/db/entry.hpp"
#include "keepass/db/ids.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/format/kdf.hpp"
#include "keepass/format/variant_dictionary.hpp"
#include "keepass/format/version.hpp"
#include "support/time.hpp"

namespace tolvane::keepass {

// Each flag has three states: absent, false and true. Test for presence before reading the value,
// since an optional holding false still converts to true in a condition.
struct KeePassMemoryProtection {
  std::optional<bool> protect_title;
  std::optional<bool> protect_username;
  std::optional<bool> protect_password;
  std::optional<bool> protect_url;
  std::optional<bool> protect_notes;
};

struct KeePassMeta {
  std::optional<SecureString> generator;
  std::optional<SecureString> database_name;
  std::optional<SecureString> database_description;
  std::optional<SecureString> default_username;
  std::optional<UtcDateTime> database_name_changed;
  std::optional<UtcDateTime> database_description_changed;
  std::optional<UtcDateTime> default_username_changed;
  std::optional<UtcDateTime> master_key_changed;
  std::optional<UtcDateTime> recycle_bin_changed;
  std::optional<UtcDateTime> entry_templates_group_changed;
  std::optional<UtcDateTime> settings_changed;
  // Unsigned, unlike the four counters below it, which can also hold negative values.
  std::optional<std::uint64_t> maintenance_history_days;
  std::optional<std::int64_t> master_key_change_rec;
  std::optional<std::int64_t> master_key_change_force;
  std::optional<std::int64_t> history_max_items;
  std::optional<std::int64_t> history_max_size;
  std::optional<KeePassColor> color;
  // A bare UUID with no guarantee that the group exists; find_recycle_bin_group looks it up before
  // handing out a handle.
  std::optional<UuidBytes> recycle_bin_uuid;
  std::optional<UuidBytes> entry_templates_group;
  std::optional<UuidBytes> last_selected_group;
  std::optional<UuidBytes> last_top_visible_group;
  std::optional<KeePassMemoryProtection> memory_protection;
  std::optional<bool> recycle_bin_enabled;
  KeyedMap<SecureString, KeePassCustomDataItem> custom_data;
};

enum class KeePassCompression { None, Gzip };

struct KeePassDatabaseConfig {
  KeePassVersion version{KeePassVersion::Kind::Kdbx4, 1};
  KeePassOuterCipher outer_cipher = KeePassOuterCipher::Aes256;
  KeePassCompression compression = KeePassCompression::Gzip;
  KeePassInnerStream inner_stream = KeePassInnerStream::ChaCha20;
  // The initialisers are positional, so their order must match that of Argon2Kdf's members.
  KeePassKdf kdf = Argon2Kdf{Argon2Variant::Argon2d, 0x13, {}, 1'048'576, 50, 4};
  std::optional<VariantDictionary> public_custom_data;  // KDBX 4 only
};

}  // namespace tolvane::keepass
