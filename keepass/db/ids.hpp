#pragma once
// Identifiers of the KeePass database model and the hashing of its maps.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/random.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

// UUIDs come from the shared support code: UuidBytes, format_uuid, random_uuid_v4_bytes.
using tolvane::format_uuid;
using tolvane::random_uuid_v4_bytes;
using tolvane::UuidBytes;

struct GroupId {
  UuidBytes uuid{};
  friend bool operator==(const GroupId&, const GroupId&) = default;
};
struct EntryId {
  UuidBytes uuid{};
  friend bool operator==(const EntryId&, const EntryId&) = default;
};
using AttachmentId = std::uint64_t;

// A seeded hash for the model's maps: the seed is drawn once per process, so
// iteration order differs between runs and cannot be steered by file content.
std::uint64_t keyed_hash(const void* data, std::size_t size) noexcept;

struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return static_cast<std::size_t>(keyed_hash(s.data(), s.size()));
  }
  std::size_t operator()(const std::string& s) const noexcept { return (*this)(std::string_view(s)); }
  std::size_t operator()(const SecureString& s) const noexcept { return (*this)(s.view()); }
  std::size_t operator()(const UuidBytes& u) const noexcept {
    return static_cast<std::size_t>(keyed_hash(u.data(), u.size()));
  }
  std::size_t operator()(const GroupId& g) const noexcept { return (*this)(g.uuid); }
  std::size_t operator()(const EntryId& e) const noexcept { return (*this)(e.uuid); }
  std::size_t operator()(std::uint64_t v) const noexcept { return static_cast<std::size_t>(keyed_hash(&v, sizeof v)); }
};

template <class K, class V>
using KeyedMap = std::unordered_map<K, V, KeyedHash, std::equal_to<>>;
template <class K>
using KeyedSet = std::unordered_set<K, KeyedHash, std::equal_to<>>;

// A set that remembers insertion order: walked in order, tested in constant time.
template <class T>
class OrderedIdSet {
 public:
  // False (and no change) when the id is already there.
  bool insert(const T& id) {
    if (!members_.insert(id).second) return false;
    order_.push_back(id);
    return true;
  }
  bool contains(const T& id) const { return members_.count(id) != 0; }
  const std::vector<T>& items() const noexcept { return order_; }
  std::size_t size() const noexcept { return order_.size(); }
  bool empty() const noexcept { return order_.empty(); }

 private:
  std::vector<T> order_;
  KeyedSet<T> members_;
};

}  // namespace tolvane::keepass
