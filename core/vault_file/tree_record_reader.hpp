#pragma once
// Shared steps of the vault-file readers over a parsed JsonTree.
//
// A record is read from an object node (members in text order; a name the
// record does not declare is skipped whatever its value, even repeated; a
// declared name met twice fails, even when its first value was null) or from
// an array node holding exactly one element per declared member, in
// declaration order. Anything else fails. Every step only reads the tree, so
// a failed try leaves nothing behind but the half-filled local record, which
// the caller drops.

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

// Null is absent; a string (the empty one included) is present.
inline bool read_optional_text(JsonNode node, std::optional<SecureString>& out) {
  if (node.is_null()) {
    out.reset();
    return true;
  }
  const std::optional<std::string_view> text = node.string();
  if (!text) return false;
  out.emplace(*text);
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

// Reads a record whose members are `names` (declaration order).
// `read_member(record, index, value)` reads one member by its kind; a member
// whose bit is set in `optional_members` may be missing from the object form.
template <std::size_t N, class Record, class ReadMember>
bool read_record(JsonNode node, const std::array<std::string_view, N>& names, std::uint32_t optional_members,
                 Record& record, ReadMember read_member) {
  static_assert(N <= 32);
  if (node.is_array()) {
    if (node.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!read_member(record, i, node.element(i))) return false;
    }
    return true;
  }
  if (!node.is_object()) return false;
  std::uint32_t seen = 0;
  const std::size_t count = node.size();
  for (std::size_t m = 0; m < count; ++m) {
    const std::string_view name = node.member_name(m);
    std::size_t index = 0;
    while (index < N && names[index] != name) ++index;
    if (index == N) continue;
    const std::uint32_t bit = std::uint32_t{1} << index;
    if ((seen & bit) != 0) return false;
    seen |= bit;
    if (!read_member(record, index, node.member_value(m))) return false;
  }
  constexpr std::uint32_t all = N == 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << N) - 1;
  return (seen | optional_members) == all;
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
