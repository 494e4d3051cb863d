/*
 * Implements the deep operations of the JSON value: explicit copying, look-up and editing of
 * object members, wiping and equality. Objects are flat arrays sorted by name, and a single
 * byte-order comparison serves searching, inserting and bulk building, so a search finds what the
 * other two placed. Values and objects call each other to walk nested data, so clone, wipe and
 * equality recurse as deep as the value nests. Inserting or erasing shifts members within the
 * array, so pointers got from an earlier look-up must not be kept across such a change.
 */
#include "support/json/json_value.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <type_traits>
#include <variant>

#include "support/prefetch.hpp"

namespace tolvane {
namespace {

// Unsigned-byte order of names (the order of JsonObject members).
int compare_names(std::string_view a, std::string_view b) noexcept {
  // Most names of one object differ in their first byte: decided without a call.
  if (!a.empty() && !b.empty() && a[0] != b[0]) {
    // Plain char may be signed, which would put byte 0xC3 before 'z' (0x7A); the casts keep it
    // after, as memcmp does below.
    return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]) ? -1 : 1;
  }
  const std::size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for zero bytes.
  if (n != 0) {
    if (const int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  }
  // With the shared bytes equal, the shorter name comes first: "ab" before "abc".
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Gives the first member whose name is not less than `name`: its match if there is one, otherwise
// the place to insert it. Callers must still check for the end and for equality.
template <class Members>
auto lower_bound_name(Members& members, std::string_view name) noexcept {
  return std::lower_bound(members.begin(), members.end(), name, [](const auto& member, std::string_view key) {
    return compare_names(member.first.view(), key) < 0;
  });
}

}  // namespace

void prefetch_members(const JsonValue& value) noexcept {
  const JsonObject* object = value.as_object();
  if (object == nullptr || object->empty()) return;
  // The names and values of the first members, which a look-up reads first.
  constexpr std::size_t kLine = 64;
  constexpr std::size_t kMostBytes = 8 * kLine;
  const auto* begin = reinterpret_cast<const char*>(&*object->begin());
  // Large objects stop at 512 bytes, so one call issues at most eight prefetches; 200 bytes of
  // members take four, at offsets 0, 64, 128 and 192.
  const std::size_t bytes = std::min(object->size() * sizeof(JsonObject::Member), kMostBytes);
  for (std::size_t at = 0; at < bytes; at += kLine) prefetch_for_read(begin + at);
}

JsonObject JsonObject::clone() const {
  JsonObject copy;
  copy.members_.reserve(members_.size());
  // Copying in the held order keeps the names sorted and unique, so no search or sort is needed.
  for (const Member& member : members_) copy.members_.emplace_back(member.first.clone(), member.second.clone());
  return copy;
}

JsonArray clone_array(const JsonArray& array) {
  JsonArray copy;
  copy.reserve(array.size());
  for (const JsonValue& element : array) copy.push_back(element.clone());
  return copy;
}

JsonValue JsonValue::clone() const {
  return std::visit(
      [](const auto& held) -> JsonValue {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return JsonValue();
        } else if constexpr (std::is_same_v<T, SecureString> || std::is_same_v<T, JsonObject>) {
          return JsonValue(held.clone());
        } else if constexpr (std::is_same_v<T, JsonArray>) {
          return JsonValue(clone_array(held));
        } else if constexpr (std::is_same_v<T, WrittenJson>) {
          return JsonValue(WrittenJson{held.text.clone()});
        } else {
          // Assigning the variant directly keeps the alternative held, so a negative number stays
          // an std::int64_t and its kind does not change.
          JsonValue copy;
          copy.v_ = held;
          return copy;
        }
      },
      v_);
}

const JsonValue* JsonObject::find(std::string_view name) const noexcept {
  auto it = lower_bound_name(members_, name);
  return it != members_.end() && it->first.view() == name ? &it->second : nullptr;
}

JsonValue* JsonObject::find(std::string_view name) noexcept {
  auto it = lower_bound_name(members_, name);
  return it != members_.end() && it->first.view() == name ? &it->second : nullptr;
}

JsonValue& JsonObject::set(std::string_view name, JsonValue value) {
  auto it = lower_bound_name(members_, name);
  if (it != members_.end() && it->first.view() == name) {
    it->second = std::move(value);
    return it->second;
  }
  // Inserting at the lower bound keeps the order. It may reallocate, so the returned reference
  // holds only until members are next added or removed.
  it = members_.emplace(it, SecureString(name), std::move(value));
  return it->second;
}

bool JsonObject::erase(std::string_view name) noexcept {
  auto it = lower_bound_name(members_, name);
  if (it == members_.end() || it->first.view() != name) return false;
  members_.erase(it);
  return true;
}

JsonObject JsonObject::from_members(Members members) {
  JsonObject object;
  const std::size_t n = members.size();
  bool sorted_unique = true;
  for (std::size_t i = 1; i < n && sorted_unique; ++i) {
    // The strict comparison also sends equal neighbours to the slow path, where repeats are
    // dropped.
    sorted_unique = compare_names(members[i - 1].first.view(), members[i].first.view()) < 0;
  }
  if (sorted_unique) {
    object.members_ = std::move(members);
    return object;
  }
  // Sort positions rather than members (cheap to move, and no secret bytes
  // pass through the sort's scratch memory); equal names keep text order, so
  // the last of each run is the value that came last.
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    const int c = compare_names(members[a].first.view(), members[b].first.view());
    // std::sort is not stable, so the position breaks ties. Names b, a, b give the order 1, 0, 2,
    // and members 1 and 2 are kept.
    return c != 0 ? c < 0 : a < b;
  });
  object.members_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Compares only with the next position, whose member has not been moved out yet.
    const bool last_of_run = i + 1 == n || members[order[i]].first.view() != members[order[i + 1]].first.view();
    if (last_of_run) object.members_.push_back(std::move(members[order[i]]));
  }
  return object;
}

bool operator==(const JsonObject& a, const JsonObject& b) {
  if (a.members_.size() != b.members_.size()) return false;
  // Both sides are sorted with unique names, so comparing by position is enough, whatever order
  // the members were added in.
  for (std::size_t i = 0; i < a.members_.size(); ++i) {
    if (a.members_[i].first.view() != b.members_[i].first.view()) return false;
    if (!(a.members_[i].second == b.members_[i].second)) return false;
  }
  return true;
}

JsonValue JsonValue::integer(std::int64_t i) noexcept {
  JsonValue v;
  // Zero counts as unsigned, so integer(5) equals a value built from an unsigned 5, since equality
  // compares kinds first.
  if (i >= 0) {
    v.v_ = static_cast<std::uint64_t>(i);
  } else {
    v.v_ = i;
  }
  return v;
}

void JsonValue::wipe() noexcept {
  switch (kind()) {
    case Kind::String: std::get<SecureString>(v_).wipe(); break;
    case Kind::Written: std::get<WrittenJson>(v_).text.wipe(); break;
    case Kind::Array:
      for (JsonValue& element : std::get<JsonArray>(v_)) element.wipe();
      break;
    case Kind::Object:
      for (auto& member : std::get<JsonObject>(v_)) {
        member.first.wipe();
        member.second.wipe();
      }
      break;
    default: break;
  }
}

bool operator==(const JsonValue& a, const JsonValue& b) {
  // Equal kinds also make the dereferences below valid, as each accessor gives null for another
  // kind.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return *a.as_bool() == *b.as_bool();
    case JsonValue::Kind::Unsigned: return *a.as_unsigned() == *b.as_unsigned();
    case JsonValue::Kind::Negative: return *a.as_negative() == *b.as_negative();
    // A NaN is unequal even to itself, so a value containing one does not equal its own clone.
    case JsonValue::Kind::Float: return *a.as_float() == *b.as_float();
    case JsonValue::Kind::String: return a.as_string()->view() == b.as_string()->view();
    case JsonValue::Kind::Array: {
      const JsonArray& x = *a.as_array();
      const JsonArray& y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::Object: return *a.as_object() == *b.as_object();
    case JsonValue::Kind::Written: return a.as_written()->text.view() == b.as_written()->text.view();
  }
  return false;
}

JsonValue canonical_json_value(const JsonValue& value) { return value.clone(); }

}  // namespace tolvane
