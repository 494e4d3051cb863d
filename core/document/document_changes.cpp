#include "core/document/document_changes.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/document/document_copy.hpp"
#include "core/document/members.hpp"

namespace tolvane::core {
namespace {

// Changes that are always worth naming, however small the document.
constexpr std::size_t kFewChanges = 64;

const SecureString* id_of(const JsonValue& value) noexcept {
  const JsonValue* id = value.find(member::kId);
  return id ? id->as_string() : nullptr;
}

// Adds to `ids` the id of every value of `after` that is new or differs from
// the value of that id in `before`, and every id of `before` gone from
// `after`; sets `differ` when the arrays differ at all. False when a value has
// no text id or an id repeats in `before`: no set of ids names such changes.
bool note_values(const JsonArray& before, const JsonArray& after, DocumentChanges::Ids& ids, bool& differ) {
  // The usual case: the same ids in the same places.
  const std::size_t common = std::min(before.size(), after.size());
  std::size_t i = 0;
  for (; i < common; ++i) {
    const SecureString* was = id_of(before[i]);
    const SecureString* is = id_of(after[i]);
    if (!was || !is) return false;
    if (was->view() != is->view()) break;
    if (!(before[i] == after[i])) {
      differ = true;
      ids.emplace(is->clone());
    }
  }
  if (i == before.size() && i == after.size()) return true;

  // From the first place where they part: by id.
  differ = true;
  std::unordered_map<std::string_view, const JsonValue*> earlier;
  earlier.reserve(before.size() - i);
  for (std::size_t k = i; k < before.size(); ++k) {
    const SecureString* id = id_of(before[k]);
    if (!id || !earlier.emplace(id->view(), &before[k]).second) return false;
  }
  for (std::size_t k = i; k < after.size(); ++k) {
    const SecureString* id = id_of(after[k]);
    if (!id) return false;
    const auto match = earlier.find(id->view());
    if (match == earlier.end()) {  // new (or named twice, and so named here)
      ids.emplace(id->clone());
      continue;
    }
    if (!(*match->second == after[k])) ids.emplace(id->clone());
    earlier.erase(match);
  }
  for (const auto& gone : earlier) ids.emplace(SecureString(gone.first));
  return true;
}

}  // namespace

DocumentChanges DocumentChanges::of_items(std::span<const std::string_view> ids) {
  DocumentChanges changes;
  changes.everything_ = false;
  for (std::string_view id : ids) changes.items_.emplace(id);
  return changes;
}

void DocumentChanges::clear() noexcept {
  everything_ = false;
  items_.clear();
  folders_.clear();
}

void DocumentChanges::cover_everything() noexcept {
  everything_ = true;
  items_.clear();
  folders_.clear();
}

bool DocumentChanges::note(const TolvaneVaultPlaintext& before, const TolvaneVaultPlaintext& after) {
  if (everything_) return !vault_document_eq(before, after);
  bool differ = !same_outside_entities(before, after);
  if (!note_values(before.items, after.items, items_, differ) ||
      !note_values(before.folders, after.folders, folders_, differ)) {
    cover_everything();
    return !vault_document_eq(before, after);
  }
  // Past a quarter of the document, naming entities one by one costs more
  // than reading them all.
  if (items_.size() + folders_.size() > (after.items.size() + after.folders.size()) / 4 + kFewChanges) {
    cover_everything();
  }
  return differ;
}

}  // namespace tolvane::core
