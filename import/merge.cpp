/*
 * Folds an import batch into a vault document. With deduplication on, the existing items are
 * indexed by a digest of type, address and user name, and each candidate is looked up there, then
 * added, dropped, or added as a renamed copy. Otherwise the batch's items and counts are taken as
 * they come. Folders follow, and last the finished document is serialised, measured and validated,
 * so those checks see the merged result rather than its parts.
 */
#include "import/merge.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <span>
#include <string>

#include "core/document/members.hpp"
#include "core/document/validation.hpp"
#include "import/uuid_pool.hpp"
#include "items/item_request.hpp"
#include "support/api_errors.hpp"
#include "support/crypto/hash.hpp"
#include "support/secure_memory.hpp"
#include "support/text.hpp"

namespace tolvane::imports {

namespace {

// A member as the merge reads it: its text, or `fallback` when it is absent
// or not a text.
std::string_view text_or(const JsonValue& item, std::string_view name, std::string_view fallback = {}) noexcept {
  // The returned view borrows from the item or from the fallback, so it must not be used once that
  // member is replaced or wiped.
  const JsonValue* member = item.find(name);
  return member != nullptr && member->is_string() ? member->as_string()->view() : fallback;
}

// An item without a text type counts as a login, so it can match a candidate whose type is
// "login".
std::string_view type_of(const JsonValue& item) noexcept { return text_or(item, member::kType, "login"); }

// An existing item's addresses: the non-empty "url" texts of its "urls", or
// else its non-empty top-level "url".
std::vector<std::string_view> addresses_of(const JsonValue& item) {
  std::vector<std::string_view> out;
  if (const JsonValue* urls = item.find(member::kUrls); urls != nullptr && urls->is_array()) {
    for (const JsonValue& entry : *urls->as_array()) {
      const std::string_view url = text_or(entry, member::kUrl);
      if (!url.empty()) out.push_back(url);
    }
  }
  if (out.empty()) {
    const std::string_view url = text_or(item, member::kUrl);
    if (!url.empty()) out.push_back(url);
  }
  return out;
}

void append_key_part(SecureString& buffer, std::string_view text) {
  // Lower-casing begins here, which leaves the parts already in the buffer alone. Setting bit 0x20
  // turns 'A' (0x41) into 'a' (0x61); bytes outside A-Z, non-ASCII letters included, stay as they
  // are. " Ann " and "ann" thus give the same part.
  const std::size_t start = buffer.size();
  buffer += trim_unicode_whitespace(text);
  for (std::size_t i = start; i < buffer.size(); ++i) {
    if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = static_cast<char>(buffer[i] | 0x20);
  }
}

// The candidate as a conflict copy: " (Imported)" after its name, the import
// date in its notes, a new identifier.
Status<ApiError> make_conflict_copy(JsonValue& candidate, std::string_view date, UuidPool& ids) {
  JsonObject& item = *candidate.as_object();
  // Name and notes are built in buffers of their own, because text_or returns views into the item
  // that the set calls below change.
  SecureString name(text_or(candidate, member::kName));
  name += " (Imported)";
  SecureString notes(text_or(candidate, member::kNotes));
  if (!notes.empty()) notes += "\n\n";
  notes += "Imported on ";
  notes += date;
  // Drawn before the first set, so a failing random source leaves the candidate unchanged.
  auto id = ids.next();
  if (!id) return fail(id.error());
  item.set(member::kName, JsonValue(std::move(name)));
  item.set(member::kNotes, JsonValue(std::move(notes)));
  item.set(member::kId, JsonValue(std::move(*id)));
  return ok_value;
}

std::vector<SecureString> string_ids(std::span<const JsonValue> values) {
  std::vector<SecureString> ids;
  for (const JsonValue& value : values) {
    // Values without a text identifier are passed over, so the result can be shorter than the
    // input.
    if (const JsonValue* id = value.find(member::kId); id != nullptr && id->is_string()) {
      ids.push_back(id->as_string()->clone());
    }
  }
  return ids;
}

// The UTF-16 units of the document's JSON text, or nothing when it cannot be
// written. The text is wiped as it is released.
std::optional<std::size_t> json_units(const core::TolvaneVaultPlaintext& document) {
  // Running out of memory or past the longest string becomes an empty result, which the merge
  // reports as import_not_writable.
  try {
    SecureString text;
    core::write_vault_plaintext_json(document, text);
    return utf16_length(text.view());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  } catch (const std::length_error&) {
    return std::nullopt;
  }
}

}  // namespace

DuplicateKey import_duplicate_key(std::string_view type, std::string_view url, std::string_view username) {
  SecureString buffer;
  buffer.reserve(type.size() + url.size() + username.size() + 2);
  append_key_part(buffer, type);
  // The NUL keeps neighbouring parts apart: without it, url "ab" with user name "c" would hash the
  // same as "a" with "bc".
  buffer += '\0';
  append_key_part(buffer, url);
  buffer += '\0';
  append_key_part(buffer, username);
  return crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()));
}

Result<ImportOutcome, ApiError> merge_import_batch(core::TolvaneVaultPlaintext document, ImportBatch batch,
                                                   const ServiceContext& context) {
  const std::string import_time = items::now_timestamp(context.now);
  const std::string_view import_date = std::string_view(import_time).substr(0, 10);
  ImportSummary summary{batch.total_rows, 0, batch.skipped, 0, 0};
  const std::size_t existing = document.items.size();
  // The document's items first, then the added ones; nothing is added to the
  // index, so candidates meet only the items the vault held before.
  if (batch.deduplicate) {
    // The digests stand for the vault's addresses and user names, which are
    // few enough to be guessed back from them: the index wipes its nodes.
    using Entry = std::pair<const DuplicateKey, std::vector<std::size_t>>;
    std::map<DuplicateKey, std::vector<std::size_t>, std::less<>, SecureAllocator<Entry>> index;
    for (std::size_t i = 0; i < existing; ++i) {
      const JsonValue& item = document.items[i];
      const std::string_view username = text_or(item, member::kUsername);
      for (std::string_view url : addresses_of(item)) {
        // An item with several addresses is listed under a key for each. Positions are stored, not
        // pointers, because the push_back calls below may reallocate the items.
        index[import_duplicate_key(type_of(item), url, username)].push_back(i);
      }
    }
    UuidPool ids(context.random);
    for (JsonValue& candidate : batch.items) {
      const std::string_view url = text_or(candidate, member::kUrl);
      // Without an address there is nothing to look up: a named candidate is added even if the
      // vault has an item of that name, and an unnamed one is wiped and counted as skipped.
      if (url.empty()) {
        if (!text_or(candidate, member::kName).empty()) {
          document.items.push_back(std::move(candidate));
          ++summary.imported;
        } else {
          candidate.wipe();
          ++summary.skipped;
        }
        continue;
      }
      const auto found =
          index.find(import_duplicate_key(type_of(candidate), url, text_or(candidate, member::kUsername)));
      if (found == index.end()) {
        document.items.push_back(std::move(candidate));
        ++summary.imported;
        continue;
      }
      const std::string_view password = text_or(candidate, member::kPassword);
      // A matching key is not yet a duplicate; the password decides. If the vault holds "p1" and
      // "p2" under this key, a candidate with "p2" is dropped and one with "p3" becomes a conflict
      // copy. A missing password compares as an empty one.
      const bool duplicate = std::any_of(found->second.begin(), found->second.end(), [&](std::size_t i) {
        return text_or(document.items[i], member::kPassword) == password;
      });
      if (duplicate) {
        candidate.wipe();
        ++summary.duplicates;
        continue;
      }
      if (auto s = make_conflict_copy(candidate, import_date, ids); !s) return fail(s.error());
      document.items.push_back(std::move(candidate));
      ++summary.conflicts;
    }
  } else {
    summary.imported = batch.imported;
    summary.duplicates = batch.duplicates;
    summary.conflicts = batch.conflicts;
    for (JsonValue& candidate : batch.items) document.items.push_back(std::move(candidate));
  }
  batch.items.clear();

  // Taken after the last push_back to the items, since a later one could reallocate them and leave
  // the span dangling.
  const std::span<const JsonValue> added(document.items.data() + existing, document.items.size() - existing);
  // A batch of nothing but duplicates passes this test: the merge then succeeds with no
  // identifiers and leaves updated_at as it was.
  if (added.empty() && batch.folders.empty() && summary.duplicates == 0 && summary.conflicts == 0) {
    return fail(api_errors::no_importable_items);
  }
  ImportOutcome outcome;
  outcome.item_ids = string_ids(added);
  outcome.folder_ids = string_ids(batch.folders);
  for (JsonValue& folder : batch.folders) document.folders.push_back(std::move(folder));
  batch.folders.clear();
  if (!outcome.item_ids.empty() || !outcome.folder_ids.empty()) document.updated_at = SecureString(import_time);

  // A refused document is wiped before it is released.
  const std::optional<std::size_t> units = json_units(document);
  // The missing size is tested first because the next condition dereferences it; the document
  // rules are checked last, on a document already known to fit the quota.
  const std::optional<ApiError> refusal = !units                            ? api_errors::import_not_writable
                                          : *units > kMaxImportedVaultUnits ? api_errors::import_quota
                                          : !core::validate_vault_model(document)
                                              ? std::optional<ApiError>(api_errors::invalid_import)
                                              : std::nullopt;
  if (refusal) {
    document.wipe();
    return fail(*refusal);
  }

  outcome.document = std::move(document);
  outcome.attachments = std::move(batch.attachments);
  outcome.summary = summary;
  return outcome;
}

}  // namespace tolvane::imports
