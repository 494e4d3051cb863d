#pragma once
// JsonTree: a JSON text parsed once into an ordered, read-only tree, so that
// several record shapes can be tried on it. Objects keep their members in text
// order with repeated names kept; names and strings are held unescaped; numbers
// have the three kinds of JsonValue (unsigned, negative, float).
//
// The tree is flat: nodes, member links and the bytes of every string live in
// three arrays of zeroing storage, so dropping a tree never recurses and leaves
// nothing of its texts in freed memory. A JsonNode is a small view into the
// tree and stays valid while the tree lives and is not moved from.
//
//   auto tree = parse_json_tree(text);          // depth 127 over the whole text
//   JsonNode root = tree->root();
//   JsonMember m = root.member("header");       // absent / once / repeated
//   if (m.count != JsonMemberCount::Once) ...;
//   std::optional<std::uint64_t> v = m.value.unsigned_integer(255);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane {

class JsonTree;

enum class JsonMemberCount : std::uint8_t { Absent, Once, Repeated };

class JsonNode {
 public:
  using Kind = JsonValue::Kind;

  JsonNode() noexcept = default;  // an invalid node: kind() is Null, valid() false

  bool valid() const noexcept { return tree_ != nullptr; }
  Kind kind() const noexcept;
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }
  bool is_float() const noexcept { return kind() == Kind::Float; }
  bool is_integer() const noexcept { return kind() == Kind::Unsigned || kind() == Kind::Negative; }

  // Scalars, for their own kind only.
  std::optional<bool> boolean() const noexcept;
  std::optional<std::string_view> string() const noexcept;
  std::optional<double> floating() const noexcept;
  // An integer written as digits (with a minus for negatives) within the
  // bounds; floats (1.0, 1e0, -0) and other kinds give nullopt.
  std::optional<std::uint64_t> unsigned_integer(std::uint64_t max = UINT64_MAX) const noexcept;
  std::optional<std::int64_t> signed_integer(std::int64_t min = INT64_MIN, std::int64_t max = INT64_MAX) const noexcept;

  // Elements of an array or members of an object (0 for other kinds).
  std::size_t size() const noexcept;
  // Element i of an array (an invalid node when out of range or not an array).
  JsonNode element(std::size_t i) const noexcept;
  // Member i of an object, in text order.
  std::string_view member_name(std::size_t i) const noexcept;
  JsonNode member_value(std::size_t i) const noexcept;

  // Looks a member up by its exact bytes. For Once and Repeated, `value` is
  // the first occurrence.
  struct Member;
  Member member(std::string_view name) const noexcept;

  // Builds the JsonValue of this node (objects keep the last of repeated names).
  JsonValue to_value() const;

 private:
  friend class JsonTree;
  JsonNode(const JsonTree* tree, std::uint32_t index) noexcept : tree_(tree), index_(index) {}
  const JsonTree* tree_ = nullptr;
  std::uint32_t index_ = 0;
};

struct JsonNode::Member {
  JsonMemberCount count = JsonMemberCount::Absent;
  JsonNode value;
};
using JsonMember = JsonNode::Member;

class JsonTree {
 public:
  JsonTree() = default;
  JsonTree(JsonTree&&) noexcept = default;
  JsonTree& operator=(JsonTree&&) noexcept = default;
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;

  JsonNode root() const noexcept { return nodes_.empty() ? JsonNode() : JsonNode(this, 0); }

  // Zeroes every string and name in place (the tree stays usable, its texts empty bytes).
  void wipe() noexcept;

 private:
  friend class JsonNode;
  friend class JsonTreeBuilder;
  struct Node {
    JsonValue::Kind kind;
    std::uint32_t count;  // strings: byte length; arrays/objects: children
    std::uint64_t first;  // strings: offset in bytes_; containers: offset in links_; numbers: bits
  };
  struct Link {
    std::uint64_t name_offset;  // objects only
    std::uint32_t name_size;
    std::uint32_t node;
  };
  std::vector<Node, SecureAllocator<Node>> nodes_;
  std::vector<Link, SecureAllocator<Link>> links_;
  SecureString bytes_;
};

// Parses `text` into a tree; at most kJsonMaxDepth arrays/objects open at once.
Result<JsonTree, JsonReadError> parse_json_tree(std::string_view text);

}  // namespace tolvane
