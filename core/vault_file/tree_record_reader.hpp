#pragma once
// Shared steps of the vault-file readers over a parsed JsonTree: the value
// readers a record description (record_description.hpp) is built from. Every
// step only reads the tree, so a failed try leaves nothing behind but the
// half-filled local record, which the caller drops.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "support/errors.hpp"
#include "support/json/json_tree.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core::vault_file_detail {

inline bool read_text(JsonNode node, SecureString& out) {
  const std::optional<std::string_view> text = node.string();
  if (!text) return false;
  out.assign(text->data(), text->size());
  return true;
}

// A number written with digits only whose value fits `Unsigned`.
template <class Unsigned>
bool read_unsigned(JsonNode node, Unsigned& out) {
  const std::optional<std::uint64_t> value = node.unsigned_integer(std::numeric_limits<Unsigned>::max());
  if (!value) return false;
  out = static_cast<Unsigned>(*value);
  return true;
}

// An array whose elements are each read by `read_element(JsonNode, T&)`; the
// first failing element fails the list. Nothing is reserved up front: a
// record is many times larger than the two bytes an element such as
// `1,` takes, so reserving the element count would let an array of junk cost
// far more memory than its text. Grown element by element, the list only
// holds records that were read, each backed by a subtree of about its size.
template <class T, class ReadElement>
bool read_list(JsonNode node, std::vector<T>& out, ReadElement read_element) {
  if (!node.is_array()) return false;
  const std::size_t count = node.size();
  out.clear();
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_element(node.element(i), out.emplace_back())) return false;
  }
  return true;
}

// The public form of an out-parameter reader: the whole record or the Json
// kind of CoreError, nothing in between.
template <class Record, class ReadInto>
Result<Record, CoreError> read_whole(JsonNode node, ReadInto read_into) {
  Record record;
  if (!read_into(node, record)) return fail(CoreError::json());
  return record;
}

}  // namespace tolvane::core::vault_file_detail
