#pragma once
// Attachments and custom icons of a KeePass database.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "keepass/db/ids.hpp"
#include "support/secure_memory.hpp"
#include "support/time.hpp"

namespace tolvane::keepass {

// One version of an entry: the current one (no index) or history version n.
struct EntryVersion {
  EntryId entry;
  std::optional<std::size_t> history;
  friend bool operator==(const EntryVersion&, const EntryVersion&) = default;
};

struct EntryVersionHash {
  std::size_t operator()(const EntryVersion& v) const noexcept {
    std::uint8_t buf[16 + 9] = {};
    for (std::size_t i = 0; i < 16; ++i) buf[i] = v.entry.uuid[i];
    if (v.history) {
      buf[16] = 1;
      std::uint64_t n = *v.history;
      for (std::size_t i = 0; i < 8; ++i) buf[17 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    return static_cast<std::size_t>(keyed_hash(buf, sizeof buf));
  }
};
using EntryVersionSet = std::unordered_set<EntryVersion, EntryVersionHash>;

// Attachment bytes, held plainly or protected in a heap box of their own. Both
// kinds are overwritten with zeros (used length, then whole capacity) before
// their memory is freed.
class KeePassAttachmentData {
 public:
  static KeePassAttachmentData plain(SecureBytes bytes);
  static KeePassAttachmentData protected_bytes(SecureBytes bytes);

  KeePassAttachmentData() = default;
  KeePassAttachmentData(KeePassAttachmentData&&) noexcept = default;
  KeePassAttachmentData& operator=(KeePassAttachmentData&&) noexcept = default;
  ~KeePassAttachmentData();

  bool is_protected() const noexcept { return boxed_ != nullptr; }
  std::span<const std::uint8_t> bytes() const noexcept;
  // A copy in the same form (a protected copy gets a box of its own).
  KeePassAttachmentData clone() const;

 private:
  SecureBytes plain_;
  std::unique_ptr<SecureBytes> boxed_;
};

struct KeePassAttachment {
  AttachmentId id = 0;
  KeePassAttachmentData data;
  EntryVersionSet owners;
};

// One Icon of CustomIcons.
struct KeePassCustomIcon {
  UuidBytes uuid{};
  std::vector<std::uint8_t> data;
  std::optional<SecureString> name;
  std::optional<UtcDateTime> last_modification;
  EntryVersionSet entry_users;
  KeyedSet<GroupId> group_users;
};

}  // namespace tolvane::keepass
