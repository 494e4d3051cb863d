#pragma once
// One description per vault-file record: the ordered list of its members, each
// with its JSON name, whether it may be missing, and how its value is read from
// the tree, written as compact text, measured as that text embedded in a JSON
// string, and built as a JsonValue. The reader, the text writer, the measure
// and the value writer all walk the same list, so a member added, renamed or
// moved changes all four at once.
//
// Names in the object form follow the description's NamePolicy (unknown
// names skipped, a declared name met twice refused, for every vault-file
// record); the array form holds exactly one element per member, in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/vault_file/record_text_writer.hpp"
#include "core/vault_file/tree_record_reader.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_value.hpp"
#include "support/json/record_names.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::core::vault_file_detail {

// How a member that may be missing is written when it is absent.
enum class Absent : std::uint8_t {
  not_allowed,  // the member is required
  omitted,      // left out of the object
  null,         // written as null
};

template <class R>
struct RecordMember {
  std::string_view name;
  Absent absent;
  bool (*read)(JsonNode value, R& record);
  // Whether the member has a value to write (always, for a required member).
  bool (*present)(const R& record);
  void (*write_text)(const R& record, SecureString& out);
  // The length of what write_text appends, once escaped as a JSON string body.
  std::size_t (*embedded_size)(const R& record);
  JsonValue (*to_value)(const R& record);
};

template <class R, std::size_t N>
struct RecordDescription {
  NamePolicy names;
  std::array<RecordMember<R>, N> members;
};

template <class R, std::size_t N>
constexpr RecordDescription<R, N> describe(NamePolicy names, const RecordMember<R> (&members)[N]) {
  RecordDescription<R, N> description{names, {}};
  for (std::size_t i = 0; i < N; ++i) description.members[i] = members[i];
  return description;
}

// ---- the four walks over a description ----

template <class R, std::size_t N>
bool read_described(JsonNode node, const RecordDescription<R, N>& description, R& record) {
  static_assert(N <= 32);
  if (node.is_array()) {
    if (node.size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!description.members[i].read(node.element(i), record)) return false;
    }
    return true;
  }
  if (!node.is_object()) return false;
  std::uint32_t seen = 0;
  const std::size_t count = node.size();
  for (std::size_t m = 0; m < count; ++m) {
    const std::string_view name = node.member_name(m);
    std::size_t index = 0;
    while (index < N && description.members[index].name != name) ++index;
    if (index == N) {
      if (description.names.unknown == UnknownNames::refuse) return false;
      continue;
    }
    const std::uint32_t bit = std::uint32_t{1} << index;
    if ((seen & bit) != 0 && description.names.repeated == RepeatedNames::refuse) return false;
    seen |= bit;
    if (!description.members[index].read(node.member_value(m), record)) return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    const bool may_be_missing = description.members[i].absent != Absent::not_allowed;
    if (!may_be_missing && (seen & (std::uint32_t{1} << i)) == 0) return false;
  }
  return true;
}

template <class R, std::size_t N>
void write_described_text(const R& record, const RecordDescription<R, N>& description, SecureString& out) {
  RecordTextWriter writer(out);
  for (const RecordMember<R>& member : description.members) {
    if (member.present(record)) {
      member.write_text(record, writer.member(member.name));
    } else if (member.absent == Absent::null) {
      writer.null(member.name);
    }
  }
  writer.close();
}

// The length of write_described_text's text escaped as the body of a JSON
// string, member for member as the writer places them.
template <class R, std::size_t N>
std::size_t described_embedded_size(const R& record, const RecordDescription<R, N>& description) {
  constexpr std::size_t kBraces = 2;
  constexpr std::size_t kColon = 1;
  constexpr std::size_t kComma = 1;
  constexpr std::size_t kNull = 4;
  std::size_t size = kBraces;
  bool first = true;
  for (const RecordMember<R>& member : description.members) {
    const bool present = member.present(record);
    if (!present && member.absent != Absent::null) continue;
    if (!first) size += kComma;
    first = false;
    size += json_string_embedded_size(member.name) + kColon;
    size += present ? member.embedded_size(record) : kNull;
  }
  return size;
}

template <class R, std::size_t N>
JsonValue described_to_value(const R& record, const RecordDescription<R, N>& description) {
  JsonObject object;
  for (const RecordMember<R>& member : description.members) {
    if (member.present(record)) {
      object.set(member.name, member.to_value(record));
    } else if (member.absent == Absent::null) {
      object.set(member.name, JsonValue());
    }
  }
  return JsonValue(std::move(object));
}

// ---- member kinds ----

namespace member_detail {

template <auto M>
struct Pointer;
template <class R, class T, T R::*M>
struct Pointer<M> {
  using Record = R;
  using Type = T;
};

template <auto M>
using RecordOf = typename Pointer<M>::Record;

template <class T>
constexpr bool kIsOptional = false;
template <class T>
constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
struct Stripped {
  using Type = T;
};
template <class T>
struct Stripped<std::optional<T>> {
  using Type = T;
};
template <auto M>
using ValueOf = typename Stripped<typename Pointer<M>::Type>::Type;

// One value kind: how a value of type T is read, written and converted.
template <class T>
struct Kind;

template <>
struct Kind<SecureString> {
  static bool read(JsonNode node, SecureString& out) { return read_text(node, out); }
  static void write(const SecureString& value, SecureString& out) { append_json_string(out, value.view()); }
  static std::size_t embedded_size(const SecureString& value) { return json_string_embedded_size(value.view()); }
  static JsonValue value(const SecureString& value) { return JsonValue(value.view()); }
};

template <class T>
requires std::is_unsigned_v<T>
struct Kind<T> {
  static bool read(JsonNode node, T& out) { return read_unsigned(node, out); }
  static void write(const T& value, SecureString& out) { append_json_unsigned(out, value); }
  static std::size_t embedded_size(const T& value) { return json_unsigned_size(value); }
  static JsonValue value(const T& value) { return JsonValue(std::uint64_t{value}); }
};

// A nested record, by the description `D` of its type.
template <auto& D>
struct Nested {
  template <class T>
  static bool read(JsonNode node, T& out) {
    return read_described(node, D, out);
  }
  template <class T>
  static void write(const T& value, SecureString& out) {
    write_described_text(value, D, out);
  }
  template <class T>
  static std::size_t embedded_size(const T& value) {
    return described_embedded_size(value, D);
  }
  template <class T>
  static JsonValue value(const T& value) {
    return described_to_value(value, D);
  }
};

// A list whose elements are of kind K.
template <class K>
struct ListOf {
  template <class T>
  static bool read(JsonNode node, std::vector<T>& out) {
    return read_list(node, out, [](JsonNode element, T& into) { return K::read(element, into); });
  }
  template <class T>
  static void write(const std::vector<T>& list, SecureString& out) {
    write_list(list, out, [](const T& element, SecureString& into) { K::write(element, into); });
  }
  template <class T>
  static std::size_t embedded_size(const std::vector<T>& list) {
    constexpr std::size_t kBrackets = 2;
    constexpr std::size_t kComma = 1;
    std::size_t size = kBrackets + (list.empty() ? 0 : (list.size() - 1) * kComma);
    for (const T& element : list) size += K::embedded_size(element);
    return size;
  }
  template <class T>
  static JsonValue value(const std::vector<T>& list) {
    JsonArray array;
    array.reserve(list.size());
    for (const T& element : list) array.push_back(K::value(element));
    return JsonValue(std::move(array));
  }
};

}  // namespace member_detail

// A member of record R (taken from the member pointer M) whose value is read,
// written and converted by kind K. A std::optional member may be missing and
// is null-or-value in the tree; `absent` says how an empty one is written.
template <auto M, class K = member_detail::Kind<member_detail::ValueOf<M>>>
constexpr RecordMember<member_detail::RecordOf<M>> member(std::string_view name, Absent absent = Absent::not_allowed) {
  using R = member_detail::RecordOf<M>;
  using T = typename member_detail::Pointer<M>::Type;
  if constexpr (member_detail::kIsOptional<T>) {
    return {name,
            absent,
            [](JsonNode value, R& record) {
              auto& slot = record.*M;
              if (value.is_null()) {
                slot.reset();
                return true;
              }
              return K::read(value, slot.emplace());
            },
            [](const R& record) { return (record.*M).has_value(); },
            [](const R& record, SecureString& out) { K::write(*(record.*M), out); },
            [](const R& record) { return K::embedded_size(*(record.*M)); },
            [](const R& record) { return K::value(*(record.*M)); }};
  } else {
    return {name,
            Absent::not_allowed,
            [](JsonNode value, R& record) { return K::read(value, record.*M); },
            [](const R&) { return true; },
            [](const R& record, SecureString& out) { K::write(record.*M, out); },
            [](const R& record) { return K::embedded_size(record.*M); },
            [](const R& record) { return K::value(record.*M); }};
  }
}

template <auto& D>
using nested = member_detail::Nested<D>;
template <class K>
using list_of = member_detail::ListOf<K>;
template <class T>
using kind = member_detail::Kind<T>;

}  // namespace tolvane::core::vault_file_detail
