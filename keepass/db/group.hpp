#pragma once
// Groups of a KeePass database.

#include <optional>
#include <string>
#include <vector>

#include "keepass/db/entry.hpp"
#include "keepass/db/ids.hpp"
#include "keepass/db/times.hpp"

namespace tolvane::keepass {

struct KeePassGroup {
  GroupId id;
  std::optional<GroupId> parent;  // absent only for the root
  SecureString name;
  std::optional<SecureString> notes;
  std::vector<SecureString> tags;
  KeePassIcon icon;
  KeePassTimes times;
  bool is_expanded = true;
  std::optional<SecureString> default_auto_type_sequence;
  std::optional<bool> enable_auto_type;
  std::optional<bool> enable_searching;
  std::optional<UuidBytes> last_top_visible_entry;
  std::optional<UuidBytes> previous_parent_group;
  KeyedMap<SecureString, KeePassCustomDataItem> custom_data;
  OrderedIdSet<GroupId> children;
  OrderedIdSet<EntryId> entries;
};

// A group with the defaults of a new group (expanded, empty name, no times:
// its reader gives them), not yet in any database.
KeePassGroup new_keepass_group(GroupId id, std::optional<GroupId> parent);

}  // namespace tolvane::keepass
