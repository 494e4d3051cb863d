#pragma once
// One description per record read from JSON values: the records read straight
// from text through read_json_record (the request envelope, the vault
// document, the device enrollment request, the record payload) and from values
// already parsed. A description lists the members in order, each with its
// name, whether it is required and how its value is taken into the record; its
// NamePolicy (record_names.hpp) says what unknown and repeated names do, and
// the array form's shortest length completes it. The text reader, the object
// reader, the array reader and the writers all walk the same list, so a member
// added, renamed or moved changes every side at once.
//
// The array form holds the members' values in declaration order: at least
// `min_elements` of them, at most one per member.

#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>

#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/json/json_writer.hpp"
#include "support/json/record_names.hpp"
#include "support/result.hpp"

namespace tolvane {

template <class R>
struct ValueMember {
  std::string_view name;
  bool required;
  // Takes `value` into the record; false when it is not of the member's kind.
  bool (*read)(JsonValue& value, R& record);
  // The writers, for the records that are written back (left empty by a record
  // that is only read): whether the member is written at all, then either its
  // value or its compact text.
  bool (*present)(const R& record) = nullptr;
  JsonValue (*to_value)(const R& record) = nullptr;
  void (*write_text)(const R& record, JsonWriter& out) = nullptr;
};

template <class R, std::size_t N>
struct ValueRecordDescription {
  NamePolicy names;
  std::size_t min_elements;
  std::array<ValueMember<R>, N> members;
};

template <class R, std::size_t N>
constexpr ValueRecordDescription<R, N> describe_values(NamePolicy names, std::size_t min_elements,
                                                       const ValueMember<R> (&members)[N]) {
  ValueRecordDescription<R, N> description{names, min_elements, {}};
  for (std::size_t i = 0; i < N; ++i) description.members[i] = members[i];
  return description;
}

// The position of the member called `name` (bytewise), or N.
template <class R, std::size_t N>
constexpr std::size_t member_index(const ValueRecordDescription<R, N>& description, std::string_view name) noexcept {
  std::size_t index = 0;
  while (index < N && description.members[index].name != name) ++index;
  return index;
}

namespace value_record_detail {

template <class R, std::size_t N>
bool required_seen(const ValueRecordDescription<R, N>& description, const std::bitset<N>& seen) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (description.members[i].required && !seen.test(i)) return false;
  return true;
}

// The visitor that reads a described record straight from text.
template <class R, std::size_t N>
class DescribedVisitor final : public JsonRecordVisitor {
 public:
  DescribedVisitor(const ValueRecordDescription<R, N>& description, R& record) noexcept
      : description_(description), record_(record) {}

  Status<JsonReadError> on_begin(JsonRecordForm form) override {
    form_ = form;
    return ok_value;
  }

  Result<JsonMemberAction, JsonReadError> on_member(std::string_view name) override {
    next_ = member_index(description_, name);
    if (next_ == N) {
      switch (description_.names.unknown) {
        case UnknownNames::refuse: return fail(JsonReadError::UnknownName);
        case UnknownNames::skip: return JsonMemberAction::Skip;
        case UnknownNames::drop: return JsonMemberAction::Read;
      }
    }
    if (seen_.test(next_) && description_.names.repeated == RepeatedNames::refuse)
      return fail(JsonReadError::RepeatedName);
    return JsonMemberAction::Read;
  }

  Status<JsonReadError> on_value(JsonValue value) override {
    if (form_ == JsonRecordForm::Array) {
      if (elements_ == N) return fail(JsonReadError::WrongShape);
      next_ = elements_++;
    } else if (next_ == N) {
      return ok_value;  // an unknown member read within the depth budget, then dropped (and wiped)
    }
    if (!description_.members[next_].read(value, record_)) return fail(JsonReadError::WrongKind);
    seen_.set(next_);
    return ok_value;
  }

  Status<JsonReadError> on_end() override {
    if (form_ == JsonRecordForm::Array && elements_ < description_.min_elements) return fail(JsonReadError::WrongShape);
    if (!required_seen(description_, seen_)) return fail(JsonReadError::MissingMember);
    return ok_value;
  }

 private:
  const ValueRecordDescription<R, N>& description_;
  R& record_;
  JsonRecordForm form_ = JsonRecordForm::Object;
  std::size_t next_ = 0;
  std::size_t elements_ = 0;
  std::bitset<N> seen_;
};

}  // namespace value_record_detail

// ---- the readers ----

// The whole of `text` as one record, object or array form.
template <class R, std::size_t N>
Status<JsonReadError> read_described_text(std::string_view text, const ValueRecordDescription<R, N>& description,
                                          R& record) {
  value_record_detail::DescribedVisitor<R, N> visitor(description, record);
  return read_json_record(text, visitor);
}

// From a parsed object (whose names are unique already); its values are
// taken.
template <class R, std::size_t N>
Status<JsonReadError> read_described_object(JsonObject& object, const ValueRecordDescription<R, N>& description,
                                            R& record) {
  std::bitset<N> seen;
  for (auto& [name, value] : object) {
    const std::size_t index = member_index(description, name.view());
    if (index == N) {
      if (description.names.unknown == UnknownNames::refuse) return fail(JsonReadError::UnknownName);
      continue;
    }
    if (!description.members[index].read(value, record)) return fail(JsonReadError::WrongKind);
    seen.set(index);
  }
  if (!value_record_detail::required_seen(description, seen)) return fail(JsonReadError::MissingMember);
  return ok_value;
}

// From a parsed array; its values are taken.
template <class R, std::size_t N>
Status<JsonReadError> read_described_array(JsonArray& array, const ValueRecordDescription<R, N>& description,
                                           R& record) {
  if (array.size() < description.min_elements || array.size() > N) return fail(JsonReadError::WrongShape);
  for (std::size_t i = 0; i < array.size(); ++i)
    if (!description.members[i].read(array[i], record)) return fail(JsonReadError::WrongKind);
  return ok_value;
}

// ---- the writers (members not present are left out) ----

template <class R, std::size_t N>
JsonValue described_to_value(const R& record, const ValueRecordDescription<R, N>& description) {
  JsonObject object;
  for (const ValueMember<R>& member : description.members) {
    if (member.present(record)) object.set(member.name, member.to_value(record));
  }
  return JsonValue(std::move(object));
}

template <class R, std::size_t N>
void write_described_text(const R& record, const ValueRecordDescription<R, N>& description, JsonWriter& out) {
  out.begin_object();
  for (const ValueMember<R>& member : description.members) {
    if (!member.present(record)) continue;
    out.key(member.name);
    member.write_text(record, out);
  }
  out.end_object();
}

// ---- common member readers ----

namespace value_member {

inline bool take_text(JsonValue& value, SecureString& out) {
  SecureString* text = value.as_string();
  if (text == nullptr) return false;
  out = std::move(*text);
  return true;
}

// An unsigned integer of at most `max`.
template <class T>
bool take_unsigned(const JsonValue& value, T& out, std::uint64_t max) {
  const std::uint64_t* number = value.as_unsigned();
  if (number == nullptr || *number > max) return false;
  out = static_cast<T>(*number);
  return true;
}

template <class R>
bool always(const R&) noexcept {
  return true;
}

template <auto M>
struct MemberOf;
template <class R, class T, T R::*M>
struct MemberOf<M> {
  using Record = R;
};

// A text member at `M`: read, and its value (a copy).
template <auto M>
bool read_text(JsonValue& value, typename MemberOf<M>::Record& record) {
  return take_text(value, record.*M);
}
template <auto M>
JsonValue text_value(const typename MemberOf<M>::Record& record) {
  return JsonValue((record.*M).clone());
}

}  // namespace value_member

}  // namespace tolvane
