/*
 * Walks the group tree of an opened KeePass database depth first and fills one shared context with
 * login items, folders and attachments. A group's own entries come before its child groups, and a
 * path of cleaned group names, pushed and popped around each recursion, decides an entry's folder.
 * The counters in the context run across the whole walk, so the limits hold for totals and not
 * just for a single entry. The first failure ends the walk and leaves the context partly filled,
 * so a caller must use it only after success.
 */
#include "import/keepass_walk.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/document/members.hpp"
#include "import/totp_uri.hpp"
#include "support/api_errors.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tolvane::imports {

namespace {

using keepass::KeePassEntry;

// Compared byte for byte, capitals included: a field named "title" is not standard and becomes a
// custom field.
constexpr std::string_view kStandardKeys[] = {"Title", "UserName", "Password", "URL", "Notes"};
constexpr std::string_view kUntitled = "Untitled";
constexpr std::string_view kUnnamedGroup = "Unnamed Group";
// Every member map_version and custom_fields can give an item.
constexpr std::size_t kMostItemMembers = 20;

// An object built member by member, hundreds of thousands of them for a
// large database: the members gather in the order they come, in room made
// once, and are put in name order when the object is built, instead of each
// insertion moving the members after it. Every name is added once.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(std::size_t room) { members_.reserve(room); }
  void add(std::string_view name, JsonValue value) { members_.emplace_back(SecureString(name), std::move(value)); }
  // Moves the members out, so a builder can be built once and must not be used afterwards.
  JsonObject build() && { return JsonObject::from_members(std::move(members_)); }

 private:
  JsonObject::Members members_;
};

// Tab, line feed and carriage return are kept. Bytes of multi-byte UTF-8 characters are 0x80 or
// above, so testing single bytes cannot break one.
bool is_dropped_control(unsigned char c) noexcept {
  return (c <= 0x1F && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Every character from a "<" up to and including the next ">" removed; a
// "<" without a later ">" removes the rest.
void strip_markup_tags(SecureString& text) {
  // The text is compacted in place: `out` never passes `at`, so no unread byte is overwritten.
  // "a<b>c" copies "a", jumps from index 1 to 4 and copies "c", giving "ac"; "x<y" gives "x".
  std::size_t out = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '<') {
      const std::size_t close = text.view().find('>', at + 1);
      if (close == std::string_view::npos) break;
      at = close + 1;
      continue;
    }
    text[out++] = text[at++];
  }
  // The tail still holds note text, so it is zeroed while it is still part of the string, and then
  // cut off.
  secure_wipe(text.data() + out, text.size() - out);
  text.erase(out);
}

// Folds ASCII capitals of the label only, so the listed words must be lower case. "TOTP Seed"
// matches; "totp-seed" does not.
bool is_totp_label(std::string_view label) noexcept {
  constexpr std::string_view kLabels[] = {"otp", "totp", "totp seed"};
  return std::any_of(std::begin(kLabels), std::end(kLabels), [label](std::string_view wanted) {
    return label.size() == wanted.size() && std::equal(label.begin(), label.end(), wanted.begin(), [](char a, char b) {
             return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
  });
}

std::optional<std::string> format_time(const std::optional<UtcDateTime>& time) {
  if (!time) return std::nullopt;
  return format_rfc3339_millis(*time);
}

// The times a history version falls back to: the current version's own.
struct BaseTimes {
  std::string_view created_at;
  std::string_view updated_at;
};

// Maps entries to items, the current version and its history through the same map_version. It
// holds references only, so the context and the database must outlive it.
class EntryMapper {
 public:
  EntryMapper(KeePassImportContext& context, const keepass::KeePassDatabase& db) : context_(context), db_(db) {}

  // One current entry with its history, appended to the context's items.
  Status<ApiError> import_entry(const KeePassEntry& entry, std::span<const SecureString> path) {
    context_.entry_count = saturating_add(context_.entry_count, 1);
    if (context_.entry_count > kMaxKeePassEntries) return fail(api_errors::keepass_entry_limit);
    auto item_id = context_.ids.next();
    if (!item_id) return fail(item_id.error());
    // Resolved once: the current version and its history share one folder and one item identifier.
    auto folder_id = resolve_keepass_folder(context_, path);
    if (!folder_id) return fail(folder_id.error());

    auto current = map_version(entry, item_id->view(), folder_id->view(), std::nullopt);
    if (!current) return fail(current.error());
    const std::size_t versions = entry.history ? entry.history->size() : 0;
    if (versions > kMaxKeePassHistory) return fail(api_errors::keepass_history_limit);
    // History versions count against the same limit as entries: an entry with 3 versions adds 4 in
    // all. The sum is checked before a version is mapped.
    context_.entry_count = saturating_add(context_.entry_count, versions);
    if (context_.entry_count > kMaxKeePassEntries) return fail(api_errors::keepass_version_limit);

    if (versions != 0) {
      // The lookups need no null check because map_version adds both times, as strings, to every
      // item it returns. The views point into `current`, so it must not change until the loop is
      // done.
      const BaseTimes base{current->find(member::kCreatedAt)->as_string()->view(),
                           current->find(member::kUpdatedAt)->as_string()->view()};
      JsonArray history;
      history.reserve(versions);
      for (const KeePassEntry& version : *entry.history) {
        // map_version does not read an entry's history, so a version's own history is not carried
        // over.
        auto item = map_version(version, item_id->view(), folder_id->view(), base);
        if (!item) return fail(item.error());
        auto id = context_.ids.next();
        if (!id) return fail(id.error());
        ObjectBuilder captured(4);
        captured.add(member::kId, JsonValue(std::move(*id)));
        // Cloned from the version before the item is moved into the record below.
        captured.add(member::kCapturedAt, item->find(member::kUpdatedAt)->clone());
        captured.add(member::kReason, "updated");
        captured.add(member::kItem, std::move(*item));
        history.emplace_back(std::move(captured).build());
      }
      current->set(member::kHistory, std::move(history));
    }
    context_.items.emplace_back(std::move(*current));
    return ok_value;
  }

 private:
  // Builds one item from one version. `base` is absent for the current version and holds the
  // current version's times for a history version. Each text passes through a counting copy, so
  // history adds to the text total too.
  Result<JsonObject, ApiError> map_version(const KeePassEntry& entry, std::string_view item_id,
                                           std::string_view folder_id, std::optional<BaseTimes> base) {
    ObjectBuilder item(kMostItemMembers);
    item.add(member::kId, item_id);
    item.add(member::kType, "login");
    item.add(member::kFolderId, folder_id);
    item.add(member::kFavorite, false);
    item.add(member::kMatchSubdomains, false);

    auto name = clean_keepass_text(context_, keepass::read_entry_title(entry).value_or(kUntitled));
    if (!name) return fail(name.error());
    // A title can be present and still come out empty, for example one of spaces, so the default
    // is applied again after cleaning.
    if (name->empty()) name->assign(kUntitled);
    item.add(member::kName, JsonValue(std::move(*name)));
    auto username = clean_keepass_text(context_, keepass::read_entry_username(entry).value_or(""));
    if (!username) return fail(username.error());
    item.add(member::kUsername, JsonValue(std::move(*username)));
    auto url = clean_keepass_text(context_, keepass::read_entry_url(entry).value_or(""));
    if (!url) return fail(url.error());
    // An empty address gives no entry in the list, though the single url member is still added
    // below. The view is taken before `url` is moved there.
    if (!url->empty()) {
      auto url_id = context_.ids.next();
      if (!url_id) return fail(url_id.error());
      ObjectBuilder address(3);
      address.add(member::kId, JsonValue(std::move(*url_id)));
      address.add(member::kUrl, url->view());
      address.add(member::kMatchMode, "exact-host");
      JsonArray urls;
      urls.emplace_back(std::move(address).build());
      item.add(member::kUrls, std::move(urls));
    }
    item.add(member::kUrl, JsonValue(std::move(*url)));
    if (const auto notes_field = keepass::read_entry_field(entry, "Notes")) {
      auto notes = clean_keepass_text(context_, *notes_field);
      if (!notes) return fail(notes.error());
      strip_markup_tags(*notes);
      if (!notes->empty()) item.add(member::kNotes, JsonValue(std::move(*notes)));
    }
    if (const auto password_field = keepass::read_entry_password(entry)) {
      // Copied without cleaning, since spaces and control characters belong to the password; the
      // length limits still apply. An entry without a password field gets no password member, an
      // empty one gets an empty text.
      auto password = copy_keepass_text(context_.text_units, *password_field);
      if (!password) return fail(password.error());
      item.add(member::kPassword, JsonValue(std::move(*password)));
    }
    JsonArray tags;
    tags.reserve(entry.tags.size());
    for (const SecureString& tag : entry.tags) {
      auto cleaned = clean_keepass_text(context_, tag.view());
      if (!cleaned) return fail(cleaned.error());
      if (!cleaned->empty()) tags.emplace_back(std::move(*cleaned));
    }
    item.add(member::kTags, std::move(tags));
    if (auto s = custom_fields(entry, item); !s) return fail(s.error());

    // Takes the version's own time, then the current version's, then the import time. A history
    // version without a modification time thus gets the current version's.
    const auto pick = [](std::optional<std::string> own, std::optional<std::string_view> fallback,
                         std::string_view import_time) {
      if (own) return JsonValue(std::string_view(*own));
      return JsonValue(fallback.value_or(import_time));
    };
    const keepass::KeePassTimes& times = entry.times;
    // Held back from the builder because the attachments below still need a view of it; it is
    // added once they are made.
    JsonValue created_at = pick(format_time(times.creation), base ? std::optional(base->created_at) : std::nullopt,
                                context_.import_time.view());
    item.add(member::kUpdatedAt,
             pick(format_time(times.last_modification), base ? std::optional(base->updated_at) : std::nullopt,
                  context_.import_time.view()));
    if (const auto last_used = format_time(times.last_access))
      item.add(member::kLastUsedAt, std::string_view(*last_used));
    // An expiry time counts only when the entry's expiry flag is set; otherwise the stored time is
    // ignored.
    if (times.expires == true) {
      if (const auto expires = format_time(times.expiry)) item.add(member::kExpiresAt, std::string_view(*expires));
    }
    auto attachments = map_keepass_attachments(context_, entry, db_, item_id, created_at.as_string()->view());
    if (!attachments) return fail(attachments.error());
    item.add(member::kCreatedAt, std::move(created_at));
    item.add(member::kAttachments, std::move(*attachments));
    return std::move(item).build();
  }

  // The non-standard string fields in key byte order as custom fields; those
  // labelled as one-time passwords also as one-time-code entries when their
  // value reads as one.
  Status<ApiError> custom_fields(const KeePassEntry& entry, ObjectBuilder& item) {
    // Keys and values are referred to inside the entry, so sorting moves pointers and copies no
    // field text.
    std::vector<std::pair<std::string_view, const keepass::KeePassValue*>> fields;
    fields.reserve(entry.fields.size());
    for (const auto& [key, value] : entry.fields) {
      if (std::find(std::begin(kStandardKeys), std::end(kStandardKeys), key.view()) != std::end(kStandardKeys)) {
        continue;
      }
      fields.emplace_back(key.view(), &value);
    }
    std::sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    JsonArray made;
    made.reserve(fields.size());
    JsonArray totps;
    for (const auto& [key, value] : fields) {
      // Counts the fields kept so far, so skipped empty ones use no room. Once the limit is
      // reached a further field fails, even if its text would turn out empty.
      if (made.size() == kMaxKeePassCustomFields) return fail(api_errors::keepass_custom_field_limit);
      auto label = clean_keepass_text(context_, key);
      if (!label) return fail(label.error());
      auto text = clean_keepass_text(context_, value->text());
      if (!text) return fail(text.error());
      if (text->empty()) continue;
      std::optional<JsonObject> totp;
      if (is_totp_label(label->view())) {
        // A value that does not parse is no error: the field stays a plain custom field. One that
        // parses is kept in both forms.
        if (auto config = import_totp_uri(text->view())) totp = std::move(*config);
      }
      auto id = context_.ids.next();
      if (!id) return fail(id.error());
      ObjectBuilder field(4);
      field.add(member::kId, JsonValue(std::move(*id)));
      field.add(member::kLabel, JsonValue(std::move(*label)));
      field.add(member::kValue, JsonValue(std::move(*text)));
      field.add(member::kType, value->is_protected() ? "concealed" : "visible");
      made.emplace_back(std::move(field).build());
      if (totp) {
        auto totp_id = context_.ids.next();
        if (!totp_id) return fail(totp_id.error());
        totp->set(member::kId, JsonValue(std::move(*totp_id)));
        totps.emplace_back(std::move(*totp));
      }
    }
    item.add(member::kCustomFields, std::move(made));
    if (!totps.empty()) {
      // The first code in key order is both the single member and the head of the list, so it is
      // cloned before the list is moved.
      item.add(member::kTotp, totps.front().clone());
      item.add(member::kTotps, std::move(totps));
    }
    return ok_value;
  }

  KeePassImportContext& context_;
  const keepass::KeePassDatabase& db_;
};

}  // namespace

// Checks one text against its own limit, then adds it to the running total. Lengths are UTF-16
// units, so a character outside the basic plane counts as two. clean_keepass_text calls this
// first, so removed characters are counted as well.
Result<SecureString, ApiError> copy_keepass_text(std::uint64_t& text_units, std::string_view text) {
  const std::uint64_t units = utf16_length(text);
  if (units > kMaxKeePassTextUnits) return fail(api_errors::keepass_text_too_long);
  text_units = saturating_add(text_units, units);
  if (text_units > kMaxKeePassTotalTextUnits) return fail(api_errors::keepass_text_total);
  return SecureString(text);
}

Result<SecureString, ApiError> clean_keepass_text(KeePassImportContext& context, std::string_view text) {
  auto copy = copy_keepass_text(context.text_units, text);
  if (!copy) return fail(copy.error());
  SecureString& out = *copy;
  // Control characters go before the trimming, so one standing between spaces cannot shield them:
  // space, 0x01, space, "a" becomes two spaces and "a", and then "a".
  std::size_t kept = 0;
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (!is_dropped_control(static_cast<unsigned char>(out[at]))) out[kept++] = out[at];
  }
  const std::string_view trimmed = trim_unicode_whitespace(std::string_view(out.data(), kept));
  // `trimmed` views the same buffer at or after its start, so this forward copy to the front is
  // correct even when the ranges overlap. The leftover bytes are then zeroed before the text is
  // shortened.
  std::copy(trimmed.begin(), trimmed.end(), out.begin());
  secure_wipe(out.data() + trimmed.size(), out.size() - trimmed.size());
  out.erase(trimmed.size());
  return std::move(out);
}

// Handles one group and recurses into its children. `path` holds the cleaned names from below the
// root to this group; the root's own name is never pushed, so its entries go straight into the
// import's root folder.
Status<ApiError> import_keepass_entries(KeePassImportContext& context, keepass::GroupRef group,
                                        std::vector<SecureString>& path,
                                        const std::optional<keepass::GroupId>& recycle_bin, std::uint64_t depth) {
  context.group_count = saturating_add(context.group_count, 1);
  // Checked before the group is read, so the depth limit also bounds the recursion.
  if (context.group_count > kMaxKeePassGroups || depth > kMaxKeePassDepth) {
    return fail(api_errors::keepass_group_limit);
  }
  const keepass::KeePassGroup& record = keepass::resolve_group_ref(group);
  // Leaves out the recycle bin with everything beneath it, although the bin itself has been
  // counted as a group. The root is exempt, so a database naming its root as the bin is still
  // imported.
  if (recycle_bin && depth != 0 && record.id == *recycle_bin) return ok_value;

  EntryMapper mapper(context, *group.db);
  for (const keepass::EntryRef& entry : keepass::list_group_entries(group)) {
    if (auto s = mapper.import_entry(keepass::resolve_entry_ref(entry), path); !s) return s;
  }
  for (const keepass::GroupRef& child : keepass::list_group_children(group)) {
    const std::string_view stored = keepass::resolve_group_ref(child).name.view();
    auto name = clean_keepass_text(context, stored.empty() ? kUnnamedGroup : stored);
    if (!name) return fail(name.error());
    // The stored name may be non-empty and still clean to nothing, so the default is needed a
    // second time.
    if (name->empty()) name->assign(kUnnamedGroup);
    path.push_back(std::move(*name));
    auto walked = import_keepass_entries(context, child, path, recycle_bin, depth + 1);
    // Popped before the result is checked, so the path is restored on failure too.
    path.pop_back();
    if (!walked) return walked;
  }
  return ok_value;
}

Status<ApiError> walk_keepass_database(const keepass::KeePassDatabase& db, KeePassImportContext& context) {
  // Refuses an oversized database before any item is built. The walk's own counters are still
  // needed, because they also take in history versions.
  if (db.entries.size() > kMaxKeePassEntries || db.groups.size() > kMaxKeePassGroups) {
    return fail(api_errors::import_collection_too_large);
  }
  std::optional<keepass::GroupId> recycle_bin;
  // With the bin disabled, a group left over from it is imported like the others.
  if (db.meta.recycle_bin_enabled == true) {
    if (const auto bin = keepass::find_recycle_bin_group(db)) recycle_bin = bin->id;
  }
  if (auto s = import_keepass_folders(context); !s) return s;
  std::vector<SecureString> path;
  return import_keepass_entries(context, keepass::root_group_ref(db), path, recycle_bin, 0);
}

}  // namespace tolvane::imports
