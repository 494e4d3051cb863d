#include "keepass/kdb/records.hpp"

#include <array>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/text.hpp"

namespace tolvane::keepass {
namespace {

constexpr std::uint16_t kEndOfRecord = 0xFFFF;

struct KdbField {
  std::uint16_t type = 0;
  std::span<const std::uint8_t> data;
};

KeePassOpenError format_error(KdbFormatError e) { return KeePassOpenError::kdb1(e); }

// The size a field of that type must have, for the types that have one.
using FixedSizeOf = std::optional<std::uint32_t> (*)(std::uint16_t type);

std::optional<std::uint32_t> group_field_size(std::uint16_t type) {
  switch (type) {
    case 0x0001:
    case 0x0007:
    case 0x0009: return 4;
    case 0x0003:
    case 0x0004:
    case 0x0005:
    case 0x0006: return 5;
    case 0x0008: return 2;
    case kEndOfRecord: return 0;
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> entry_field_size(std::uint16_t type) {
  switch (type) {
    case 0x0001: return 16;
    case 0x0002:
    case 0x0003: return 4;
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C: return 5;
    case kEndOfRecord: return 0;
    default: return std::nullopt;
  }
}

// The next field. Its size is compared with what is left before any data is
// taken, then with the size its type must have.
Result<KdbField, KeePassOpenError> read_field(ByteReader& content, FixedSizeOf fixed_size_of) {
  KdbField field;
  std::uint32_t size = 0;
  if (!content.read_u16_le(field.type) || !content.read_u32_le(size) || size > content.remaining() ||
      !content.read_bytes(size, field.data)) {
    return fail(KeePassOpenError::unexpected_eof());
  }
  const auto fixed = fixed_size_of(field.type);
  if (fixed && size != *fixed)
    return fail(format_error(KdbFormatError::invalid_field_length(field.type, size, *fixed)));
  return field;
}

template <class T>
T little_endian(std::span<const std::uint8_t> data) {
  T value = 0;
  for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | data[i]);
  return value;
}

// The state of the group record being read.
struct GroupRecord {
  std::optional<std::uint32_t> number;
  std::optional<std::uint16_t> level;
  SecureString name;
};

// The string field names of entry field types 0x0004 to 0x0008.
constexpr std::array<const char*, 5> kEntryTextKeys = {"Title", "URL", "UserName", "Password", "Notes"};
constexpr std::uint16_t kFirstTextField = 0x0004;
constexpr std::size_t kPasswordSlot = 3;

// The bytes of one data field. Every name recorded with them shares them, and
// the entry gets one attachment under all those names: a file of one large data
// field and many names holds the bytes once.
using SharedData = std::shared_ptr<SecureBytes>;

struct AttachmentPair {
  SecureString name;
  SharedData data;
};

// The state of the entry record being read.
struct EntryRecord {
  std::array<std::optional<KeePassValue>, kEntryTextKeys.size()> texts;
  std::optional<std::uint32_t> group;
  // Recorded attachments in the order their names came, found by name (a deque
  // keeps each name where its view points).
  std::deque<AttachmentPair> attachments;
  KeyedMap<std::string_view, std::size_t> by_name;
  std::optional<SecureString> pending_name;
  SharedData pending_data;

  void set_text(std::size_t slot, SecureString&& text) {
    auto& held = texts[slot];
    if (held) wipe_keepass_value(std::move(*held));
    held = slot == kPasswordSlot ? KeePassValue::protected_text(std::move(text)) : KeePassValue::plain(std::move(text));
  }

  // Records a pair, replacing data recorded under the same name. A pair of an
  // empty name and no data is what writers put where there is no attachment.
  void record(SecureString name, SharedData data) {
    if (name.empty() && data->empty()) return;
    if (const auto found = by_name.find(name.view()); found != by_name.end()) {
      attachments[found->second].data = std::move(data);
      return;
    }
    attachments.push_back({std::move(name), std::move(data)});
    by_name.emplace(attachments.back().name.view(), attachments.size() - 1);
  }

  void name_field(SecureString name) {
    if (pending_data) {
      record(std::move(name), pending_data);
      pending_name.reset();
    } else {
      pending_name = std::move(name);
    }
  }

  void data_field(std::span<const std::uint8_t> bytes) {
    auto data = std::make_shared<SecureBytes>(bytes.begin(), bytes.end());
    if (pending_name) {
      record(pending_name->clone(), std::move(data));
      pending_data.reset();
    } else {
      pending_data = std::move(data);
    }
  }

  // Everything collected goes into a new entry of `parent`; the state is empty
  // again afterwards, unpaired names and data included.
  void finish(KeePassDatabase& db, const GroupId& parent, const ServiceContext& context) {
    const EntryMut handle = add_entry(GroupMut{&db, parent}, context.random);
    KeePassEntry& entry = resolve_entry_mut(handle);
    entry.times = new_keepass_times(context.now);
    for (std::size_t slot = 0; slot < texts.size(); ++slot) {
      if (!texts[slot]) continue;
      entry.fields.insert_or_assign(SecureString(kEntryTextKeys[slot]), std::move(*texts[slot]));
      texts[slot].reset();
    }
    std::unordered_map<const SecureBytes*, AttachmentId> stored;
    for (auto& pair : attachments) {
      SecureString name = std::move(pair.name);
      if (const auto same = stored.find(pair.data.get()); same != stored.end()) {
        entry.attachments.insert_or_assign(std::move(name), same->second);
        continue;
      }
      const AttachmentId id =
          add_entry_attachment(handle, std::move(name), KeePassAttachmentData::protected_bytes(std::move(*pair.data)));
      stored.emplace(pair.data.get(), id);
    }
    by_name.clear();
    attachments.clear();
    group.reset();
    pending_name.reset();
    pending_data.reset();
  }
};

}  // namespace

SecureString decode_kdb_text(std::span<const std::uint8_t> bytes) {
  // A zero byte is always a character of its own, never part of an ill-formed
  // sequence, so the trailing U+0000 characters are the trailing zero bytes.
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == 0) --length;
  return utf8_lossy_secret(bytes.first(length));
}

Result<KdbGroupMap, KeePassOpenError> read_kdb_groups(KeePassDatabase& db, std::uint32_t count, ByteReader& content,
                                                      const ServiceContext& context) {
  KdbGroupMap numbers;
  numbers.emplace(0, db.root);
  std::vector<GroupId> path{db.root};
  GroupRecord record;
  for (std::uint32_t made = 0; made < count;) {
    auto field = read_field(content, group_field_size);
    if (!field) return fail(std::move(field.error()));
    switch (field->type) {
      case 0x0001: record.number = little_endian<std::uint32_t>(field->data); continue;
      case 0x0002: record.name = decode_kdb_text(field->data); continue;
      case 0x0008: record.level = little_endian<std::uint16_t>(field->data); continue;
      case 0x0000:
      case 0x0003:
      case 0x0004:
      case 0x0005:
      case 0x0006:
      case 0x0007:
      case 0x0009: continue;
      case kEndOfRecord: break;
      default: return fail(format_error(KdbFormatError::invalid_group_field_type(field->type)));
    }
    if (!record.number) return fail(format_error(KdbFormatError::invalid_group_id(std::nullopt)));
    if (!record.level || *record.level > path.size()) {
      return fail(format_error(KdbFormatError::invalid_group_level(record.level, path.size())));
    }
    path.resize(*record.level);
    const GroupId parent = path.empty() ? db.root : path.back();
    const GroupMut group = add_group(GroupMut{&db, parent}, context.random);
    KeePassGroup& made_group = resolve_group_mut(group);
    made_group.name.assign(record.name.view());
    made_group.times = new_keepass_times(context.now);
    numbers.insert_or_assign(*record.number, group.id);
    path.push_back(group.id);
    record = GroupRecord{};
    ++made;
  }
  return numbers;
}

Status<KeePassOpenError> read_kdb_entries(KeePassDatabase& db, const KdbGroupMap& groups, std::uint32_t count,
                                          ByteReader& content, const ServiceContext& context) {
  EntryRecord record;
  for (std::uint32_t made = 0; made < count;) {
    auto field = read_field(content, entry_field_size);
    if (!field) return fail(std::move(field.error()));
    if (field->type >= kFirstTextField && field->type < kFirstTextField + kEntryTextKeys.size()) {
      record.set_text(field->type - kFirstTextField, decode_kdb_text(field->data));
      continue;
    }
    switch (field->type) {
      case 0x0002: record.group = little_endian<std::uint32_t>(field->data); continue;
      case 0x000D: record.name_field(decode_kdb_text(field->data)); continue;
      case 0x000E: record.data_field(field->data); continue;
      case 0x0000:
      case 0x0001:
      case 0x0003:
      case 0x0009:
      case 0x000A:
      case 0x000B:
      case 0x000C: continue;
      case kEndOfRecord: break;
      default: return fail(format_error(KdbFormatError::invalid_entry_field_type(field->type)));
    }
    if (!record.group) return fail(format_error(KdbFormatError::invalid_group_id(std::nullopt)));
    const auto group = groups.find(*record.group);
    if (group == groups.end()) return fail(format_error(KdbFormatError::invalid_group_id(record.group)));
    record.finish(db, group->second, context);
    ++made;
  }
  return ok_value;
}

}  // namespace tolvane::keepass
