#pragma once
// The one decoder of every payload record, driven by each record's description.
//
// A record is described once (payload_schema.hpp) as the ordered list of its
// members: JSON name, presence and secrecy, bound to the C++ member by a
// pointer to member. The member's C++ type fixes its JSON kind:
//
//   SecureString                 a string
//   bool                         true or false
//   std::uint32_t, std::uint64_t an integer of the unsigned kind within range
//   std::int64_t                 an integer within the signed 64-bit range
//   std::vector<T>               an array whose every element is read as T
//   TextMap<T>                   an object whose every member value is read as T
//   a request enumeration        its variant text, or {"<text>": null}
//   a described record           that record, in the object or the array form
//   core::TolvaneVaultPlaintext  the vault document, by the document's reader
//   JsonValue                    any JSON value, null included, taken as it is
//   std::optional<T>             an optional member: null or absent is empty
//
// The same description drives the object form (members by name, any order,
// unknown names refused) and the array form (members by position). Integers
// are taken by the kind the JSON reader gave them, so 5.0, 5e0 and -0 are
// never integers. Values are moved out of the payload, never copied.
//
// Decoding reports only success or failure: no failure detail exists to leak.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/document/vault_plaintext.hpp"
#include "platform/payloads/payload_enums.hpp"
#include "platform/payloads/payload_records.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform::payloads {

enum class Presence : std::uint8_t {
  Required,            // absent or null refuses (null is a value for a JsonValue member)
  Optional,            // absent or null leaves the member empty; may end the array early
  Defaulted,           // absent keeps the member's initial value; null refuses
  OptionalPositional,  // like Optional, but the array form must still hold the
                       // element
};

enum class Secrecy : bool { Plain, Secret };

// One member of record R. Its secrecy is checked when the description is
// compiled (member<>) and needs no place here.
template <class R>
struct Field {
  std::string_view name;
  Presence presence;
  bool (*read)(R& record, JsonValue&& value);  // false refuses the payload
};

// Specialised for every record in payload_schema.hpp with
//   static constexpr std::tuple members{...};   // MemberDescription values
//   static constexpr auto fields = fields_of<R>(members);
// The decoder walks `fields`; `members` keeps each member's pointer, so a
// reader of the descriptions (the operations reference in tools/) can reach
// the member's C++ type.
template <class R>
struct Schema;

template <class R>
concept DescribedRecord = requires {
  Schema<R>::fields;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <auto M>
struct MemberPointer;
template <class R, class T, T R::*M>
struct MemberPointer<M> {
  using Record = R;
  using Type = T;
};

template <class T>
struct StripOptional {
  using Type = T;
};
template <class T>
struct StripOptional<std::optional<T>> {
  using Type = T;
};

}  // namespace detail

// ---- value readers: one per JSON kind; each consumes the value ----

inline bool read_value(JsonValue&& value, SecureString& out) {
  SecureString* text = value.as_string();
  if (text == nullptr) return false;
  out = std::move(*text);
  return true;
}

inline bool read_value(JsonValue&& value, bool& out) {
  const bool* b = value.as_bool();
  if (b == nullptr) return false;
  out = *b;
  return true;
}

inline bool read_value(JsonValue&& value, std::uint64_t& out) {
  const std::uint64_t* u = value.as_unsigned();
  if (u == nullptr) return false;
  out = *u;
  return true;
}

inline bool read_value(JsonValue&& value, std::uint32_t& out) {
  const std::uint64_t* u = value.as_unsigned();
  if (u == nullptr || *u > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(*u);
  return true;
}

inline bool read_value(JsonValue&& value, std::int64_t& out) {
  if (const std::int64_t* n = value.as_negative()) {
    out = *n;
    return true;
  }
  const std::uint64_t* u = value.as_unsigned();
  if (u == nullptr || *u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  out = static_cast<std::int64_t>(*u);
  return true;
}

inline bool read_value(JsonValue&& value, JsonValue& out) {
  out = std::move(value);
  return true;
}

// The document of vault.create, read by the vault document's own reader in
// its object or array form (members it does not know are skipped there).
inline bool read_value(JsonValue&& value, core::TolvaneVaultPlaintext& out) {
  if (JsonObject* object = value.as_object()) {
    auto document = core::read_vault_plaintext_object(std::move(*object));
    if (!document.ok()) return false;
    out = std::move(document).value();
    return true;
  }
  if (JsonArray* elements = value.as_array()) {
    auto document = core::read_vault_plaintext_array(std::move(*elements));
    if (!document.ok()) return false;
    out = std::move(document).value();
    return true;
  }
  return false;
}

template <RequestEnum E>
bool read_value(JsonValue&& value, E& out);
template <class T>
bool read_value(JsonValue&& value, std::vector<T>& out);
template <class T>
bool read_value(JsonValue&& value, TextMap<T>& out);
template <DescribedRecord R>
bool read_value(JsonValue&& value, R& out);

// A variant text, or an object whose one member is named by a variant text
// and holds null.
template <RequestEnum E>
bool read_value(JsonValue&& value, E& out) {
  static_assert(variant_texts_match<E>(), "the variant texts do not match the enumerators");
  std::string_view text;
  if (const SecureString* s = value.as_string()) {
    text = s->view();
  } else if (const JsonObject* o = value.as_object()) {
    if (o->size() != 1 || !o->begin()->second.is_null()) return false;
    text = o->begin()->first.view();
  } else {
    return false;
  }
  const std::span<const std::string_view> texts = variant_texts(E{});
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) {
      out = static_cast<E>(i);
      return true;
    }
  }
  return false;
}

template <class T>
bool read_value(JsonValue&& value, std::vector<T>& out) {
  JsonArray* elements = value.as_array();
  if (elements == nullptr) return false;
  out.clear();
  out.reserve(elements->size());
  for (JsonValue& element : *elements) {
    if (!read_value(std::move(element), out.emplace_back())) return false;
  }
  return true;
}

template <class T>
bool read_value(JsonValue&& value, TextMap<T>& out) {
  JsonObject* members = value.as_object();
  if (members == nullptr) return false;
  out.entries.clear();
  out.entries.reserve(members->size());
  // A JsonObject holds each name once, in ascending byte order: the order of a
  // TextMap.
  for (auto& [name, member] : *members) {
    auto& entry = out.entries.emplace_back(std::move(name), T{});
    if (!read_value(std::move(member), entry.second)) return false;
  }
  return true;
}

// ---- records ----

namespace detail {

template <class R, std::size_t N>
bool read_object_form(JsonObject& object, R& out, const std::array<Field<R>, N>& fields) {
  static_assert(N <= 32);
  std::uint32_t seen = 0;
  for (auto& [name, value] : object) {
    std::size_t i = 0;
    while (i < N && fields[i].name != name.view()) ++i;
    if (i == N) return false;  // no member of R has this name
    seen |= std::uint32_t{1} << i;
    const Field<R>& field = fields[i];
    const bool may_be_empty = field.presence == Presence::Optional || field.presence == Presence::OptionalPositional;
    if (may_be_empty && value.is_null()) continue;
    if (!field.read(out, std::move(value))) return false;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].presence == Presence::Required && (seen & (std::uint32_t{1} << i)) == 0) return false;
  }
  return true;
}

template <class R, std::size_t N>
bool read_array_form(JsonArray& elements, R& out, const std::array<Field<R>, N>& fields) {
  if (elements.size() > N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const Field<R>& field = fields[i];
    if (i >= elements.size()) {
      // The array ended: only members that may be left off can follow.
      if (field.presence == Presence::Required || field.presence == Presence::OptionalPositional) return false;
      continue;
    }
    JsonValue& value = elements[i];
    const bool may_be_empty = field.presence == Presence::Optional || field.presence == Presence::OptionalPositional;
    if (may_be_empty && value.is_null()) continue;
    if (!field.read(out, std::move(value))) return false;
  }
  return true;
}

template <auto M>
bool read_member(typename MemberPointer<M>::Record& record, JsonValue&& value) {
  auto& slot = record.*M;
  if constexpr (IsOptional<typename MemberPointer<M>::Type>::value) {
    return read_value(std::move(value), slot.emplace());
  } else {
    return read_value(std::move(value), slot);
  }
}

}  // namespace detail

// Decodes `value` as record R into `out`, which starts from its initial
// (default) state. On failure `out` holds what was read so far; its texts are
// in wiping storage, so releasing it leaves nothing behind.
template <DescribedRecord R>
bool read_value(JsonValue&& value, R& out) {
  if (JsonObject* object = value.as_object()) return detail::read_object_form(*object, out, Schema<R>::fields);
  if (JsonArray* elements = value.as_array()) return detail::read_array_form(*elements, out, Schema<R>::fields);
  return false;
}

// The description of one member: its JSON name, and its member pointer,
// presence and secrecy as constants.
template <auto M, Presence P, Secrecy S>
struct MemberDescription {
  using Record = typename detail::MemberPointer<M>::Record;
  using Type = typename detail::MemberPointer<M>::Type;
  static constexpr auto pointer = M;
  static constexpr Presence presence = P;
  static constexpr Secrecy secrecy = S;
  std::string_view name;
};

// The description of one member. The member's C++ type must agree with its
// presence (std::optional exactly for the two optional presences) and a
// secret member must be held in wiping text storage.
template <auto M, Presence P, Secrecy S = Secrecy::Plain>
constexpr MemberDescription<M, P, S> member(std::string_view name) {
  using T = typename detail::MemberPointer<M>::Type;
  constexpr bool optional_presence = P == Presence::Optional || P == Presence::OptionalPositional;
  static_assert(optional_presence == detail::IsOptional<T>::value,
                "optional members, and only they, are std::optional");
  static_assert(S == Secrecy::Plain || std::is_same_v<typename detail::StripOptional<T>::Type, SecureString>,
                "a secret member is held as SecureString");
  return {name};
}

// The decoder's list of a record's members, in the description's order.
template <class R, class... D>
constexpr std::array<Field<R>, sizeof...(D)> fields_of(const std::tuple<D...>& members) {
  return std::apply(
      [](const D&... description) {
        return std::array<Field<R>, sizeof...(D)>{
            Field<R>{description.name, D::presence, &detail::read_member<D::pointer>}...};
      },
      members);
}

}  // namespace tolvane::platform::payloads
