#pragma once
// The dynamic JSON value of payloads, results and the vault document.
//
// Numbers keep the kind their text gave them: unsigned (digits only, up to
// 2^64-1), negative (minus and digits, down to -2^63, never zero) or floating
// (everything else, -0 included). Integer and floating values never compare
// equal. Object members are held in ascending unsigned-byte order of their
// names, one value per name. Every string lives in zeroing storage.

#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/secure_memory.hpp"

namespace tolvane {

class JsonValue;

// Compact JSON text already written, held in a value to be copied as it
// stands into a larger text: a part of a reply built straight as text, where
// building it as values first would cost a tree for every element. Only the
// writers read it; no reader yields one and a document never holds one.
struct WrittenJson {
  SecureString text;
};

// Lists live in zeroing storage like strings do: a decrypted document's numbers
// and booleans are as secret as its texts, and a growing list gives its old
// buffer back to the heap.
using JsonArray = std::vector<JsonValue, SecureAllocator<JsonValue>>;

class JsonObject {
 public:
  using Member = std::pair<SecureString, JsonValue>;
  using Members = std::vector<Member, SecureAllocator<Member>>;
  using const_iterator = Members::const_iterator;
  using iterator = Members::iterator;

  const JsonValue* find(std::string_view name) const noexcept;
  JsonValue* find(std::string_view name) noexcept;
  bool contains(std::string_view name) const noexcept { return find(name) != nullptr; }
  // Inserts or replaces the member `name`.
  JsonValue& set(std::string_view name, JsonValue value);
  bool erase(std::string_view name) noexcept;

  // Defined below JsonValue: the member type must be complete first.
  std::size_t size() const noexcept;
  bool empty() const noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;

  // Builds an object from members in any order; a repeated name keeps the
  // value that came last.
  static JsonObject from_members(Members members);

  JsonObject() = default;
  JsonObject(JsonObject&&) noexcept = default;
  JsonObject& operator=(JsonObject&&) noexcept = default;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  // Deep copy: the only copy.
  JsonObject clone() const;

  friend bool operator==(const JsonObject&, const JsonObject&);

 private:
  Members members_;  // sorted by name, unique
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Negative, Float, String, Array, Object, Written };

  JsonValue() noexcept = default;
  JsonValue(std::nullptr_t) noexcept {}           // NOLINT(google-explicit-constructor)
  JsonValue(bool b) noexcept : v_(b) {}           // NOLINT
  JsonValue(std::uint64_t u) noexcept : v_(u) {}  // NOLINT
  // A signed integer: held as unsigned when >= 0, as negative otherwise.
  static JsonValue integer(std::int64_t i) noexcept;
  JsonValue(double d) noexcept : v_(d) {}                                     // NOLINT
  JsonValue(SecureString s) noexcept : v_(std::move(s)) {}                    // NOLINT
  JsonValue(std::string_view s) : v_(std::in_place_type<SecureString>, s) {}  // NOLINT
  JsonValue(const char* s) : JsonValue(std::string_view(s)) {}                // NOLINT
  JsonValue(JsonArray a) noexcept : v_(std::move(a)) {}                       // NOLINT
  JsonValue(JsonObject o) noexcept : v_(std::move(o)) {}                      // NOLINT
  JsonValue(WrittenJson w) noexcept : v_(std::move(w)) {}                     // NOLINT

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_unsigned() const noexcept { return kind() == Kind::Unsigned; }
  bool is_negative() const noexcept { return kind() == Kind::Negative; }
  bool is_integer() const noexcept { return is_unsigned() || is_negative(); }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors that give the value only for its own kind.
  const bool* as_bool() const noexcept { return std::get_if<bool>(&v_); }
  const std::uint64_t* as_unsigned() const noexcept { return std::get_if<std::uint64_t>(&v_); }
  const std::int64_t* as_negative() const noexcept { return std::get_if<std::int64_t>(&v_); }
  const double* as_float() const noexcept { return std::get_if<double>(&v_); }
  const SecureString* as_string() const noexcept { return std::get_if<SecureString>(&v_); }
  SecureString* as_string() noexcept { return std::get_if<SecureString>(&v_); }
  const JsonArray* as_array() const noexcept { return std::get_if<JsonArray>(&v_); }
  JsonArray* as_array() noexcept { return std::get_if<JsonArray>(&v_); }
  const JsonObject* as_object() const noexcept { return std::get_if<JsonObject>(&v_); }
  JsonObject* as_object() noexcept { return std::get_if<JsonObject>(&v_); }
  const WrittenJson* as_written() const noexcept { return std::get_if<WrittenJson>(&v_); }

  // Member of an object value, or nullptr.
  const JsonValue* find(std::string_view name) const noexcept {
    const JsonObject* o = as_object();
    return o ? o->find(name) : nullptr;
  }

  // Deep copy: the only copy (copies are explicit to keep secrets from
  // multiplying silently).
  JsonValue clone() const;
  // Zeroes every string (member names included) in place and empties it. The
  // value keeps its shape but is only fit to be released or overwritten.
  void wipe() noexcept;

  // Kind-sensitive deep equality: 1 and 1.0 differ; floats compare as IEEE
  // values (so 0.0 equals -0.0).
  friend bool operator==(const JsonValue&, const JsonValue&);

  JsonValue(const JsonValue&) = delete;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(const JsonValue&) = delete;
  JsonValue& operator=(JsonValue&&) noexcept = default;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, SecureString, JsonArray, JsonObject,
               WrittenJson>
      v_;
};

// Starts loading the members of an object value into the cache (nothing for
// another value), for a loop over many objects whose members lie scattered
// on the heap: called a few objects ahead, the loads overlap the work.
void prefetch_members(const JsonValue& value) noexcept;

// A deep copy of an array: arrays, like values, copy only explicitly.
JsonArray clone_array(const JsonArray& array);

// An array of `values`, moved in (a braced list would copy each one).
template <class... Values>
JsonArray json_array(Values&&... values) {
  JsonArray array;
  array.reserve(sizeof...(Values));
  (array.emplace_back(std::forward<Values>(values)), ...);
  return array;
}

// A deep copy in canonical form: every object's members in ascending byte
// order (which a JsonObject always holds), arrays in their order, scalars
// unchanged. Writing it with write_json() gives the canonical bytes.
JsonValue canonical_json_value(const JsonValue& value);

// The members of an object read in ascending order of their names, each
// look-up going on from where the last one stopped: one walk over the object
// instead of a search per member. A value that is not an object has none.
class JsonMemberCursor {
 public:
  explicit JsonMemberCursor(const JsonValue& value) noexcept;
  // The member `name`, or nullptr; `name` comes after every name asked before.
  const JsonValue* find(std::string_view name) noexcept;

 private:
  const JsonObject::Member* at_ = nullptr;
  const JsonObject::Member* end_ = nullptr;
};

inline std::size_t JsonObject::size() const noexcept { return members_.size(); }
inline bool JsonObject::empty() const noexcept { return members_.empty(); }
inline JsonObject::const_iterator JsonObject::begin() const noexcept { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const noexcept { return members_.end(); }
inline JsonObject::iterator JsonObject::begin() noexcept { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() noexcept { return members_.end(); }

inline JsonMemberCursor::JsonMemberCursor(const JsonValue& value) noexcept {
  if (const JsonObject* object = value.as_object(); object != nullptr && !object->empty()) {
    at_ = &*object->begin();
    end_ = at_ + object->size();
  }
}

inline const JsonValue* JsonMemberCursor::find(std::string_view name) noexcept {
  // Unsigned-byte order, a prefix first: the order of JsonObject members.
  // Most names differ in their first byte, which is compared here.
  const auto first = [](std::string_view text) { return text.empty() ? -1 : int{static_cast<unsigned char>(text[0])}; };
  const int wanted = first(name);
  for (; at_ != end_; ++at_) {
    const std::string_view held = at_->first.view();
    const int have = first(held);
    if (have < wanted) continue;
    if (have > wanted) return nullptr;
    const int order = held.compare(name);
    if (order < 0) continue;
    return order == 0 ? &at_->second : nullptr;
  }
  return nullptr;
}

}  // namespace tolvane
