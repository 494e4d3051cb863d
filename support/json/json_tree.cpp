/*
 * Turns JSON text into a flat tree and reads values back out of it. parse_json_tree() runs the
 * tokenizer, whose events fill three arrays: nodes, links from containers to their children, and
 * one byte buffer with the unescaped strings and member names. What a node's `first` and `count`
 * mean depends on its kind: byte offset and length for a string, first link and number of children
 * for a container, and for numbers and bools the raw bits in `first`. A JsonNode is a tree pointer
 * with an index, so its accessors check the kind before touching those fields, and the tree must
 * outlive the node and the views it returns.
 */
#include "support/json/json_tree.hpp"

#include <bit>
#include <limits>

#include "support/json/json_tokenizer.hpp"

namespace tolvane {

// Fills a JsonTree from Boost's events. A container gets its node when it
// opens (so the root is node 0); its children's links wait on a stack until
// it closes and are then copied, contiguous, into the tree's link array.
class JsonTreeBuilder : public json_detail::UnlimitedSizes {
 public:
  JsonTreeBuilder(JsonTree& tree, json_detail::StackScrub& scrub) noexcept : tree_(tree), scrub_(scrub) {}

  // Read by run_parser() ahead of Boost's own error code, so a refusal made here keeps its exact
  // reason.
  json_detail::HandlerError error;

  bool on_document_begin(json_detail::bj::error_code&) { return true; }
  bool on_document_end(json_detail::bj::error_code&) { return true; }

  bool on_array_begin(json_detail::bj::error_code&) { return open(JsonValue::Kind::Array); }
  bool on_object_begin(json_detail::bj::error_code&) { return open(JsonValue::Kind::Object); }
  bool on_array_end(std::size_t n, json_detail::bj::error_code&) { return close(n); }
  bool on_object_end(std::size_t n, json_detail::bj::error_code&) { return close(n); }

  bool on_string_part(json_detail::bj::string_view s, std::size_t, json_detail::bj::error_code&) {
    append_piece(s);
    return true;
  }
  bool on_string(json_detail::bj::string_view s, std::size_t, json_detail::bj::error_code& ec) {
    append_piece(s);
    const Piece text = end_piece();
    // The node keeps the length in a 32-bit field; the check must precede the cast, which would
    // otherwise cut the length silently.
    if (text.size > std::numeric_limits<std::uint32_t>::max()) return error.fail(JsonReadError::TooLarge, ec);
    scalar({JsonValue::Kind::String, static_cast<std::uint32_t>(text.size), text.offset});
    return true;
  }
  bool on_key_part(json_detail::bj::string_view s, std::size_t, json_detail::bj::error_code&) {
    append_piece(s);
    return true;
  }
  bool on_key(json_detail::bj::string_view s, std::size_t, json_detail::bj::error_code& ec) {
    append_piece(s);
    key_ = end_piece();
    if (key_.size > std::numeric_limits<std::uint32_t>::max()) return error.fail(JsonReadError::TooLarge, ec);
    return true;
  }

  bool on_number_part(json_detail::bj::string_view s, json_detail::bj::error_code&) {
    numbers_.part(json_detail::view(s));
    return true;
  }
  bool on_int64(std::int64_t i, json_detail::bj::string_view s, json_detail::bj::error_code& ec) {
    json_detail::Number number;
    JsonReadError e{};
    if (!numbers_.from_int64(i, json_detail::view(s), number, e)) return error.fail(e, ec);
    return number_node(number);
  }
  // The text piece can be ignored: the kind is Unsigned whatever the digits look like, while "-0"
  // is sorted out from its text in on_int64().
  bool on_uint64(std::uint64_t u, json_detail::bj::string_view, json_detail::bj::error_code&) {
    json_detail::Number number;
    numbers_.from_uint64(u, number);
    return number_node(number);
  }
  bool on_double(double d, json_detail::bj::string_view s, json_detail::bj::error_code& ec) {
    json_detail::Number number;
    JsonReadError e{};
    if (!numbers_.from_double(d, json_detail::view(s), number, e)) return error.fail(e, ec);
    return number_node(number);
  }
  bool on_bool(bool b, json_detail::bj::error_code&) {
    scalar({JsonValue::Kind::Bool, 0, b ? 1U : 0U});
    return true;
  }
  bool on_null(json_detail::bj::error_code&) {
    scalar({JsonValue::Kind::Null, 0, 0});
    return true;
  }

 private:
  // An offset rather than a pointer, because the byte buffer may move as it grows.
  struct Piece {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  // An open container with the name it has in its parent. The name must be saved here because the
  // container's own members overwrite key_.
  struct Frame {
    std::uint32_t node;
    Piece key;
  };

  // The first piece of a string or name fixes its start in the buffer and later pieces follow on
  // directly. The final callback comes through here even with an empty piece, so "" still gets a
  // valid offset and size 0.
  void append_piece(json_detail::bj::string_view s) {
    scrub_.note(s);
    if (!in_piece_) {
      in_piece_ = true;
      piece_start_ = tree_.bytes_.size();
    }
    tree_.bytes_.append(s.data(), s.size());
  }
  Piece end_piece() noexcept {
    in_piece_ = false;
    return {piece_start_, tree_.bytes_.size() - piece_start_};
  }

  std::uint32_t add_node(const JsonTree::Node& node) {
    tree_.nodes_.push_back(node);
    return static_cast<std::uint32_t>(tree_.nodes_.size() - 1);
  }
  void add_link(std::uint32_t node, Piece key) {
    pending_.push_back({key.offset, static_cast<std::uint32_t>(key.size), node});
  }
  // Clearing the name afterwards keeps it from sticking to a later value: in {"a":[1]} the element
  // 1 gets an empty name.
  void scalar(const JsonTree::Node& node) {
    add_link(add_node(node), key_);
    key_ = {};
  }
  // All three kinds share one 64-bit field. A negative is stored as its two's complement, so -1
  // becomes 64 set bits and signed_integer() casts it back; a float keeps its exact bit pattern,
  // sign of zero included.
  bool number_node(const json_detail::Number& number) {
    std::uint64_t bits = number.unsigned_value;
    if (number.kind == JsonValue::Kind::Negative) bits = static_cast<std::uint64_t>(number.negative_value);
    if (number.kind == JsonValue::Kind::Float) bits = std::bit_cast<std::uint64_t>(number.float_value);
    scalar({number.kind, 0, bits});
    return true;
  }
  bool open(JsonValue::Kind kind) {
    scrub_.note_container();
    frames_.push_back({add_node({kind, 0, 0}), key_});
    key_ = {};
    return true;
  }
  // The last n pending links are this container's children, since inner containers have already
  // replaced theirs with a single link. For [1,[2,3]] the nodes are 0 outer, 1, 2 inner, 3 and 4.
  // Closing the inner array moves links 3,4 out and leaves 1,2 pending; closing the outer one
  // gives links 3,4,1,2, with node 0 starting at link 2 and node 2 at link 0.
  bool close(std::size_t n) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    JsonTree::Node& node = tree_.nodes_[frame.node];
    node.first = tree_.links_.size();
    node.count = static_cast<std::uint32_t>(n);
    const auto first = pending_.end() - static_cast<std::ptrdiff_t>(n);
    tree_.links_.insert(tree_.links_.end(), first, pending_.end());
    pending_.erase(first, pending_.end());
    // Must come after the erase, or this link would be removed along with the children. The root's
    // link also lands here and is never copied to the tree.
    add_link(frame.node, frame.key);
    return true;
  }

  JsonTree& tree_;
  json_detail::StackScrub& scrub_;
  json_detail::NumberReader numbers_;
  std::vector<Frame> frames_;
  std::vector<JsonTree::Link> pending_;
  Piece key_;
  bool in_piece_ = false;
  std::uint64_t piece_start_ = 0;
};

Result<JsonTree, JsonReadError> parse_json_tree(std::string_view text) {
  using namespace json_detail;
  // Each node takes at least one byte of text and unescaping never lengthens a string, so this
  // bound keeps node indexes, child counts and lengths within 32 bits.
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail(JsonReadError::TooLarge);
  const std::size_t start = skip_whitespace(text, 0);
  if (start == text.size()) return fail(JsonReadError::Empty);
  JsonTree tree;
  {
    // Declared before the parser so that it is destroyed after it: the parser wipes its own bytes
    // first, then the stack below this frame is overwritten.
    StackScrub scrub(text);
    WipedParser<JsonTreeBuilder> parser(strict_options(kJsonMaxDepth), tree, scrub);
    std::size_t consumed = 0;
    auto status = run_parser(*parser, parser->handler().error, text.substr(start), consumed);
    // `consumed` counts from `start`. In " 1 x" the value starts at 1, the whitespace skip ends at
    // 3, and 3 differs from the size 4, so the text is refused.
    if (status && skip_whitespace(text, start + consumed) != text.size()) status = fail(JsonReadError::TrailingData);
    if (!status) {
      scrub.note_failure();
      // Strings read before the error are already in the buffer, so they are zeroed before the
      // tree is dropped.
      tree.wipe();
      return fail(status.error());
    }
  }
  return tree;
}

void JsonTree::wipe() noexcept { secure_wipe(bytes_.data(), bytes_.size()); }

// --- JsonNode ---------------------------------------------------------------

JsonNode::Kind JsonNode::kind() const noexcept { return tree_ ? tree_->nodes_[index_].kind : Kind::Null; }

std::optional<bool> JsonNode::boolean() const noexcept {
  if (kind() != Kind::Bool) return std::nullopt;
  return tree_->nodes_[index_].first != 0;
}

// The view points into the tree's buffer; nothing is copied.
std::optional<std::string_view> JsonNode::string() const noexcept {
  if (kind() != Kind::String) return std::nullopt;
  const JsonTree::Node& node = tree_->nodes_[index_];
  return tree_->bytes_.view().substr(node.first, node.count);
}

std::optional<double> JsonNode::floating() const noexcept {
  if (kind() != Kind::Float) return std::nullopt;
  return std::bit_cast<double>(tree_->nodes_[index_].first);
}

std::optional<std::uint64_t> JsonNode::unsigned_integer(std::uint64_t max) const noexcept {
  if (kind() != Kind::Unsigned) return std::nullopt;
  const std::uint64_t value = tree_->nodes_[index_].first;
  if (value > max) return std::nullopt;
  return value;
}

std::optional<std::int64_t> JsonNode::signed_integer(std::int64_t min, std::int64_t max) const noexcept {
  std::int64_t value = 0;
  if (kind() == Kind::Unsigned) {
    const std::uint64_t u = tree_->nodes_[index_].first;
    // Compared while still unsigned: 9223372036854775808 would turn negative in the cast and could
    // then pass the range check.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else if (kind() == Kind::Negative) {
    value = static_cast<std::int64_t>(tree_->nodes_[index_].first);
  } else {
    return std::nullopt;
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::size_t JsonNode::size() const noexcept {
  const Kind k = kind();
  // The kind test matters because a string's `count` is its length in bytes, not a number of
  // children.
  return k == Kind::Array || k == Kind::Object ? tree_->nodes_[index_].count : 0;
}

JsonNode JsonNode::element(std::size_t i) const noexcept {
  if (kind() != Kind::Array || i >= size()) return {};
  return {tree_, tree_->links_[tree_->nodes_[index_].first + i].node};
}

std::string_view JsonNode::member_name(std::size_t i) const noexcept {
  if (kind() != Kind::Object || i >= size()) return {};
  const JsonTree::Link& link = tree_->links_[tree_->nodes_[index_].first + i];
  return tree_->bytes_.view().substr(link.name_offset, link.name_size);
}

JsonNode JsonNode::member_value(std::size_t i) const noexcept {
  if (kind() != Kind::Object || i >= size()) return {};
  return {tree_, tree_->links_[tree_->nodes_[index_].first + i].node};
}

// Scans in text order and stops at the second match, so Repeated comes with the first value, and a
// caller has to look at the count before trusting it.
JsonNode::Member JsonNode::member(std::string_view name) const noexcept {
  Member found;
  const std::size_t n = kind() == Kind::Object ? size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (member_name(i) != name) continue;
    if (found.count == JsonMemberCount::Absent) {
      found.count = JsonMemberCount::Once;
      found.value = member_value(i);
    } else {
      found.count = JsonMemberCount::Repeated;
      break;
    }
  }
  return found;
}

// Copies the subtree into values that no longer need the tree. It recurses once per level, which
// the parser's depth limit keeps bounded.
JsonValue JsonNode::to_value() const {
  switch (kind()) {
    case Kind::Null: return JsonValue();
    case Kind::Bool: return JsonValue(*boolean());
    case Kind::Unsigned: return JsonValue(*unsigned_integer());
    case Kind::Negative: return JsonValue::integer(*signed_integer());
    case Kind::Float: return JsonValue(*floating());
    case Kind::String: return JsonValue(SecureString(*string()));
    case Kind::Array: {
      JsonArray array;
      array.reserve(size());
      for (std::size_t i = 0; i < size(); ++i) array.push_back(element(i).to_value());
      return JsonValue(std::move(array));
    }
    case Kind::Object: {
      JsonObject::Members members;
      members.reserve(size());
      for (std::size_t i = 0; i < size(); ++i) {
        members.emplace_back(SecureString(member_name(i)), member_value(i).to_value());
      }
      return JsonValue(JsonObject::from_members(std::move(members)));
    }
    case Kind::Written: break;  // a parsed tree holds none
  }
  return JsonValue();
}

}  // namespace tolvane
