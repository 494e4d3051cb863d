/*
 * Turns parsed KeePass XML records into a database, moving texts out of the records as it goes.
 * The conversion builds the attachment pool and the icon table first, because the recursive walk
 * over groups and entries looks up binaries and icons in them; both move into the database only
 * after the walk. One inner stream runs through the whole conversion, so protected pool binaries
 * and then protected strings must be decrypted exactly once and in document order. A final pass
 * records which entries and groups use each custom icon. The first error ends the conversion, and
 * no partial database is returned.
 */
#include "keepass/xml/convert.hpp"

#include <optional>
#include <set>
#include <vector>

#include "keepass/format/decompress.hpp"
#include "support/codec.hpp"
#include "support/text.hpp"

namespace tolvane::keepass {
namespace {

// Keeps only the moment: whether the timestamp was written as text or as base64 is dropped here.
// An absent timestamp stays absent.
std::optional<UtcDateTime> time_of(const std::optional<KeePassTimestamp>& t) {
  if (!t) return std::nullopt;
  return t->time;
}

KeePassIcon icon_of(const std::optional<UuidBytes>& custom, const std::optional<std::uint64_t>& builtin,
                    const CustomIconTable& icons) {
  // A custom icon wins over a built-in number, but only when the icon table holds it. An unknown
  // UUID falls through to the built-in number, and with neither the entry or group has no icon, so
  // a custom reference made here names an icon in the table.
  if (custom && icons.count(*custom) != 0) return KeePassCustomIconRef{*custom};
  if (builtin) return KeePassBuiltinIcon{*builtin};
  return std::monostate{};
}

KeePassTimes times_of(const std::optional<XmlTimes>& x) {
  KeePassTimes t;
  // A missing Times element gives a default record rather than an error; a present one may still
  // leave single fields absent.
  if (!x) return t;
  t.creation = time_of(x->creation);
  t.last_modification = time_of(x->last_modification);
  t.last_access = time_of(x->last_access);
  t.expiry = time_of(x->expiry);
  t.location_changed = time_of(x->location_changed);
  t.expires = x->expires;
  t.usage_count = x->usage_count;
  return t;
}

KeyedMap<SecureString, KeePassCustomDataItem> custom_data_of(XmlCustomData&& data) {
  KeyedMap<SecureString, KeePassCustomDataItem> out;
  for (auto& item : data.items) {
    // A repeated key keeps the last item, since insert_or_assign replaces the earlier one.
    out.insert_or_assign(std::move(item.key),
                         KeePassCustomDataItem{std::move(item.value), time_of(item.last_modification)});
  }
  return out;
}

// Protected strings and pool binaries both report through this, so their messages share one prefix
// followed by the decoder's reason.
KeePassConversionError base64_failure(const Base64Error& e) {
  return {KeePassConversionError::Kind::Base64, "Error base64 decoding protected value: " + base64_error_message(e)};
}

// One String element: skipped when it has no text (and then uses no key
// stream), else stored plain or unprotected.
Status<KeePassConversionError> convert_string(XmlStringField& field, KeePassEntry& record,
                                              KeePassInnerStreamCipher& stream) {
  auto& text = field.value.text;
  if (!field.value.is_protected) {
    // An unprotected value keeps its whole text, white space included.
    if (!text || text->empty()) return ok_value;
    record.fields.insert_or_assign(std::move(field.key), KeePassValue::plain(std::move(*text)));
    return ok_value;
  }
  if (!text || is_blank(text->view())) return ok_value;
  auto bytes = base64_decode_checked(text->view());
  // The stream has not been touched at this point, but the error still ends the whole conversion,
  // so no later value is read with it.
  if (!bytes) return fail(base64_failure(bytes.error()));
  // Decrypting uses up as much of the key stream as there are bytes. Skipping, repeating or
  // reordering this call would garble every protected value that follows.
  stream.decrypt_in_place(*bytes);
  // A repeated key replaces the earlier field, but both values have gone through the stream by
  // then, which keeps the later ones aligned. Bytes that are not valid UTF-8 have no failure path
  // here.
  record.fields.insert_or_assign(std::move(field.key), KeePassValue::protected_text(utf8_lossy_secret(*bytes)));
  return ok_value;
}

}  // namespace

// There is one piece more than there are separators, so "a;;b" gives "a", "" and "b", and an empty
// text gives one empty tag. Callers use an empty vector only when the Tags element is absent.
std::vector<SecureString> split_keepass_tags(std::string_view text) {
  std::vector<SecureString> tags;
  std::size_t from = 0;
  for (;;) {
    const std::size_t cut = text.find_first_of(",;\t", from);
    // The last piece has no separator after it and runs to the end of the text; the loop stops
    // after storing it.
    const std::string_view piece = text.substr(from, cut == std::string_view::npos ? text.npos : cut - from);
    tags.emplace_back(trim_unicode_whitespace(piece));
    if (cut == std::string_view::npos) break;
    from = cut + 1;
  }
  return tags;
}

// Works for a current entry and for a history version alike. The record must already exist with
// its id and parent, since only its contents are filled here. On failure it is left partly filled,
// and the caller gives up the conversion.
Status<KeePassConversionError> convert_xml_entry(XmlEntry&& xml, KeePassEntry& record, const EntryVersion& version,
                                                 ConversionContext& context) {
  record.fields.reserve(xml.strings.size());
  record.icon = icon_of(xml.custom_icon_uuid, xml.icon_id, context.icons);
  record.foreground = xml.foreground;
  record.background = xml.background;
  record.override_url = std::move(xml.override_url);
  record.tags = xml.tags ? split_keepass_tags(xml.tags->view()) : std::vector<SecureString>{};
  record.times = times_of(xml.times);
  // Strings come before history, and history versions are converted one after another. This order
  // decides which part of the key stream each protected value gets.
  for (auto& field : xml.strings) {
    if (auto s = convert_string(field, record, context.stream); !s) return s;
  }
  for (auto& binary : xml.binaries) {
    const auto it = context.pool.find(binary.ref);
    if (it == context.pool.end()) continue;  // names nothing: dropped
    // The entry keeps only the number; the bytes stay in the pool, where several versions can
    // share them.
    record.attachments.insert_or_assign(std::move(binary.key), binary.ref);
    // Records the use on the attachment's side as well, so the pool knows which entry versions
    // refer to it.
    it->second.owners.insert(version);
  }
  if (xml.auto_type) {
    KeePassAutoType a;
    a.enabled = xml.auto_type->enabled;
    // Only the value 1 switches this on; an absent value or another number gives false.
    a.data_transfer_obfuscation = xml.auto_type->data_transfer_obfuscation == std::uint64_t{1};
    a.default_sequence = std::move(xml.auto_type->default_sequence);
    for (auto& assoc : xml.auto_type->associations) {
      a.associations.push_back({std::move(assoc.window), std::move(assoc.keystroke_sequence)});
    }
    record.auto_type = std::move(a);
  }
  if (xml.history) {
    // Created before the loop, so a History element without versions gives an empty history,
    // distinct from no history at all.
    record.history.emplace();
    for (std::size_t n = 0; n < xml.history->size(); ++n) {
      auto& past = (*xml.history)[n];
      // Each past version takes its own UUID from the document but the parent of the record that
      // holds it.
      record.history->push_back(new_keepass_entry(EntryId{past.uuid}, record.parent));
      // A version nested deeper belongs to the outermost version that holds it.
      const EntryVersion owner = version.history ? version : EntryVersion{version.entry, n};
      // The reference from back() stays usable during the call, because this vector grows again
      // only after the call returns; deeper versions go into the nested record's own history.
      if (auto s = convert_xml_entry(std::move(past), record.history->back(), owner, context); !s) return s;
    }
  }
  if (xml.custom_data) record.custom_data = custom_data_of(std::move(*xml.custom_data));
  // Quality checking is on unless the document switches it off.
  record.quality_check = xml.quality_check.value_or(true);
  record.previous_parent_group = xml.previous_parent_group;
  return ok_value;
}

Status<KeePassConversionError> convert_xml_group(XmlGroup&& xml, GroupMut handle, ConversionContext& context) {
  // This reference is used only until the children are added. From there on the code goes through
  // the handle, so it does not rely on the group staying at the same address.
  KeePassGroup& group = resolve_group_mut(handle);
  group.name = std::move(xml.name);
  group.notes = std::move(xml.notes);
  group.tags = xml.tags ? split_keepass_tags(xml.tags->view()) : std::vector<SecureString>{};
  group.icon = icon_of(xml.custom_icon_uuid, xml.icon_id, context.icons);
  group.times = times_of(xml.times);
  group.is_expanded = xml.is_expanded.value_or(false);
  group.default_auto_type_sequence = std::move(xml.default_auto_type_sequence);
  group.enable_auto_type = xml.enable_auto_type;
  group.enable_searching = xml.enable_searching;
  group.last_top_visible_entry = xml.last_top_visible_entry;
  if (xml.custom_data) group.custom_data = custom_data_of(std::move(*xml.custom_data));
  group.previous_parent_group = xml.previous_parent_group;
  for (auto& child : xml.children) {
    // Relies on each child holding exactly one of the two pointers: the else branch dereferences
    // the entry without testing it.
    if (child.group) {
      // The group is added before its contents are converted, so that its own children have a
      // handle to attach to. An id that cannot be added stops the conversion with the text of that
      // error.
      auto added = add_group_with_id(handle, GroupId{child.group->uuid});
      if (!added) {
        return fail(KeePassConversionError{KeePassConversionError::Kind::DuplicateGroup,
                                           format_duplicate_group_id_error(added.error())});
      }
      // Recursion finishes the whole subtree before the next sibling starts, which is what keeps
      // the stream in document order. Its depth equals the nesting of the groups.
      if (auto s = convert_xml_group(std::move(*child.group), *added, context); !s) return s;
      child.group.reset();  // released once converted
    } else {
      auto added = add_entry_with_id(handle, EntryId{child.entry->uuid});
      if (!added) {
        return fail(KeePassConversionError{KeePassConversionError::Kind::DuplicateEntry,
                                           format_duplicate_entry_id_error(added.error())});
      }
      KeePassEntry& record = resolve_entry_mut(*added);
      // A current entry carries no history index in its version, which is how convert_xml_entry
      // tells it from a past one.
      if (auto s = convert_xml_entry(std::move(*child.entry), record, EntryVersion{added->id, std::nullopt}, context);
          !s) {
        return s;
      }
      // Frees each source entry as soon as it is converted, so the records and the database do not
      // both stay whole in memory.
      child.entry.reset();
    }
  }
  return ok_value;
}

Result<KeePassAttachmentData, KeePassConversionError> decode_pool_binary(XmlPoolBinary& binary,
                                                                         KeePassInnerStreamCipher& stream) {
  // No text: 0 bytes, neither decrypted nor inflated whatever the flags say.
  if (binary.text.empty()) return KeePassAttachmentData::plain(SecureBytes());
  auto bytes = base64_decode_checked(binary.text.view());
  if (!bytes) return fail(base64_failure(bytes.error()));
  const bool is_protected = binary.is_protected.value_or(false);
  // Decryption must come before inflation, because the gzip data lies inside the encrypted bytes.
  if (is_protected) stream.decrypt_in_place(*bytes);
  if (binary.compressed.value_or(false)) {
    auto inflated = gunzip_limited(*bytes);
    if (!inflated) return fail(KeePassConversionError{KeePassConversionError::Kind::Io, inflated.error().message});
    bytes = std::move(*inflated);
  }
  // The protected flag is carried over to the stored attachment, although its bytes are already
  // decrypted here.
  if (is_protected) return KeePassAttachmentData::protected_bytes(std::move(*bytes));
  return KeePassAttachmentData::plain(std::move(*bytes));
}

// Mostly a field by field move that leaves absent values absent. Only memory protection gets
// defaults.
KeePassMeta convert_kdbx_meta(XmlMeta&& m) {
  KeePassMeta meta;
  meta.generator = std::move(m.generator);
  meta.database_name = std::move(m.database_name);
  meta.database_description = std::move(m.database_description);
  meta.default_username = std::move(m.default_username);
  meta.database_name_changed = time_of(m.database_name_changed);
  meta.database_description_changed = time_of(m.database_description_changed);
  meta.default_username_changed = time_of(m.default_username_changed);
  meta.master_key_changed = time_of(m.master_key_changed);
  meta.recycle_bin_changed = time_of(m.recycle_bin_changed);
  meta.entry_templates_group_changed = time_of(m.entry_templates_group_changed);
  meta.settings_changed = time_of(m.settings_changed);
  meta.maintenance_history_days = m.maintenance_history_days;
  meta.master_key_change_rec = m.master_key_change_rec;
  meta.master_key_change_force = m.master_key_change_force;
  meta.history_max_items = m.history_max_items;
  meta.history_max_size = m.history_max_size;
  meta.color = m.color;
  meta.recycle_bin_uuid = m.recycle_bin_uuid;
  meta.entry_templates_group = m.entry_templates_group;
  meta.last_selected_group = m.last_selected_group;
  meta.last_top_visible_group = m.last_top_visible_group;
  meta.recycle_bin_enabled = m.recycle_bin_enabled;
  // Inside a present element a missing flag counts as off, except the password's, which counts as
  // on. Without the element the field keeps the default of KeePassMeta.
  if (m.memory_protection) {
    const auto& p = *m.memory_protection;
    meta.memory_protection = KeePassMemoryProtection{
        p.protect_title.value_or(false), p.protect_username.value_or(false), p.protect_password.value_or(true),
        p.protect_url.value_or(false), p.protect_notes.value_or(false)};
  }
  if (m.custom_data) meta.custom_data = custom_data_of(std::move(*m.custom_data));
  return meta;
}

Result<KeePassDatabase, KeePassXmlError> convert_kdbx_xml(std::span<const std::uint8_t> xml,
                                                          std::span<const KeePassAttachmentData> header_attachments,
                                                          KeePassInnerStreamCipher& stream) {
  auto parsed = parse_keepass_document(xml);
  // A document that cannot be parsed fails as XmlDocument, before the stream has been used.
  if (!parsed) return fail(KeePassXmlError{KeePassXmlError::Kind::XmlDocument, std::move(parsed).error()});
  return convert_kdbx_document(std::move(*parsed), header_attachments, stream);
}

Result<KeePassDatabase, KeePassXmlError> convert_kdbx_document(
    KeePassFile&& file, std::span<const KeePassAttachmentData> header_attachments, KeePassInnerStreamCipher& stream) {
  // Every conversion error leaves as Unprotect, duplicate ids included: the specific kind is
  // dropped and only its message survives.
  const auto unprotect = [](KeePassConversionError&& e) {
    return fail(KeePassXmlError{KeePassXmlError::Kind::Unprotect, std::move(e.message)});
  };

  // The database starts with the document's root group UUID, so the walk fills that existing group
  // instead of adding one.
  KeePassDatabase db = new_keepass_database(GroupId{file.root.group.uuid});
  AttachmentPool pool;
  for (std::size_t i = 0; i < header_attachments.size(); ++i) {
    // Header attachments are numbered by position from 0. They are cloned because the caller keeps
    // the originals.
    pool.emplace(i, KeePassAttachment{i, header_attachments[i].clone(), {}});
  }
  if (file.meta.binaries) {
    // Entries name a Meta binary by its ID, and writers list the binaries in
    // any order (keepassxc in its hash order): each takes its ID as its
    // number. A binary whose ID is taken already (by a header binary or an
    // earlier binary) takes the lowest number no ID claims. The binaries are
    // decoded in document order, the order of the inner stream.
    std::vector<XmlPoolBinary>& binaries = *file.meta.binaries;
    std::vector<std::optional<AttachmentId>> numbers(binaries.size());
    std::set<AttachmentId> claimed;
    for (const auto& [number, attachment] : pool) claimed.insert(number);
    // All IDs are claimed before a free number is handed out; otherwise a repeated ID could take a
    // number that a later binary names. With no header attachments, the IDs 2, 0, 2 give the
    // numbers 2, 0 and 1.
    for (std::size_t i = 0; i < binaries.size(); ++i) {
      if (claimed.insert(binaries[i].id).second) numbers[i] = binaries[i].id;
    }
    AttachmentId next = 0;
    for (std::size_t i = 0; i < binaries.size(); ++i) {
      AttachmentId number = 0;
      if (numbers[i]) {
        number = *numbers[i];
      } else {
        while (claimed.count(next) != 0) ++next;
        number = next;
        claimed.insert(number);
      }
      // Decoding happens in this second loop for each binary in turn, whatever number it received,
      // so numbering has no effect on the stream.
      auto data = decode_pool_binary(binaries[i], stream);
      if (!data) return unprotect(std::move(data).error());
      pool.emplace(number, KeePassAttachment{number, std::move(*data), {}});
    }
    // Releases the encoded texts before the rest of the document is converted.
    file.meta.binaries.reset();
  }
  // The table must be complete before the walk, because icon_of drops references to icons it
  // cannot find. When a UUID repeats, the last icon stays.
  CustomIconTable icons;
  if (file.meta.custom_icons) {
    for (auto& icon : *file.meta.custom_icons) {
      KeePassCustomIcon made;
      made.uuid = icon.uuid;
      made.data.assign(icon.data.begin(), icon.data.end());
      made.name = std::move(icon.name);
      made.last_modification = time_of(icon.last_modification);
      icons.insert_or_assign(icon.uuid, std::move(made));
    }
    file.meta.custom_icons.reset();
  }
  db.meta = convert_kdbx_meta(std::move(file.meta));
  if (file.root.deleted_objects) {
    for (const auto& d : *file.root.deleted_objects)
      db.deleted_objects.insert_or_assign(d.uuid, time_of(d.deletion_time));
  }

  // The context refers to the local pool and icon table, so both must stay in place until the walk
  // is over; moving them into the database earlier would leave the lookups with emptied tables.
  ConversionContext context{db, pool, icons, stream};
  if (auto s = convert_xml_group(std::move(file.root.group), root_group_mut(db), context); !s) {
    return unprotect(std::move(s).error());
  }
  db.attachments = std::move(pool);
  db.custom_icons = std::move(icons);

  // Icon users are collected only now, when the icons are in their final place and all entries
  // exist. A current entry is recorded with an empty history index, a past version with its
  // position.
  for (const auto& [id, entry] : db.entries) {
    if (const auto* c = std::get_if<KeePassCustomIconRef>(&entry.icon)) {
      if (auto it = db.custom_icons.find(c->uuid); it != db.custom_icons.end()) it->second.entry_users.insert({id, {}});
    }
    if (!entry.history) continue;
    for (std::size_t i = 0; i < entry.history->size(); ++i) {
      if (const auto* c = std::get_if<KeePassCustomIconRef>(&(*entry.history)[i].icon)) {
        if (auto it = db.custom_icons.find(c->uuid); it != db.custom_icons.end())
          it->second.entry_users.insert({id, i});
      }
    }
  }
  for (const auto& [id, group] : db.groups) {
    if (const auto* c = std::get_if<KeePassCustomIconRef>(&group.icon)) {
      if (auto it = db.custom_icons.find(c->uuid); it != db.custom_icons.end()) it->second.group_users.insert(id);
    }
  }
  return db;
}

}  // namespace tolvane::keepass
