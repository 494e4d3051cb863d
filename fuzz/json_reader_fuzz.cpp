// The JSON readers on arbitrary bytes.
//
// JsonValue: a text that reads must write (sorted writer) to a text that reads
// to an equal value and writes to the same bytes again.
// JsonTree: it accepts exactly the texts the value reader accepts; written back
// in text order with the streaming writer it reads to the same tree (names,
// repeats and kinds in order), and its value equals the value reader's.
// Record reader: reading every member gives the value reader's answer and
// value; skipping every member accepts at least what the value reader accepts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "support/json/json_reader.hpp"
#include "support/json/json_tree.hpp"
#include "support/json/json_writer.hpp"

namespace {

using namespace tolvane;

void check(bool condition) {
  if (!condition) std::abort();
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The tree in text order through the streaming writer. The tree's depth is
// bounded by its reader, so recursion is bounded too.
void write_node(const JsonNode& node, JsonWriter& writer) {
  switch (node.kind()) {
    case JsonNode::Kind::Null: writer.null(); break;
    case JsonNode::Kind::Bool: writer.boolean(*node.boolean()); break;
    case JsonNode::Kind::Unsigned: writer.unsigned_integer(*node.unsigned_integer()); break;
    case JsonNode::Kind::Negative: writer.negative_integer(*node.signed_integer()); break;
    case JsonNode::Kind::Float: writer.floating(*node.floating()); break;
    case JsonNode::Kind::String: writer.string(*node.string()); break;
    case JsonNode::Kind::Array:
      writer.begin_array();
      for (std::size_t i = 0; i < node.size(); ++i) write_node(node.element(i), writer);
      writer.end_array();
      break;
    case JsonNode::Kind::Object:
      writer.begin_object();
      for (std::size_t i = 0; i < node.size(); ++i) {
        writer.key(node.member_name(i));
        write_node(node.member_value(i), writer);
      }
      writer.end_object();
      break;
    case JsonNode::Kind::Written: check(false); break;  // no reader yields one
  }
}

// Same shape, names in the same order, same kinds and the same values (floats
// bit for bit, so -0.0 stays -0.0).
bool same_tree(const JsonNode& a, const JsonNode& b) {
  if (a.kind() != b.kind() || a.size() != b.size()) return false;
  switch (a.kind()) {
    case JsonNode::Kind::Null: return true;
    case JsonNode::Kind::Bool: return a.boolean() == b.boolean();
    case JsonNode::Kind::Unsigned: return a.unsigned_integer() == b.unsigned_integer();
    case JsonNode::Kind::Negative: return a.signed_integer() == b.signed_integer();
    case JsonNode::Kind::Float: return same_bits(*a.floating(), *b.floating());
    case JsonNode::Kind::String: return a.string() == b.string();
    case JsonNode::Kind::Array:
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_tree(a.element(i), b.element(i))) return false;
      }
      return true;
    case JsonNode::Kind::Object:
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.member_name(i) != b.member_name(i)) return false;
        if (!same_tree(a.member_value(i), b.member_value(i))) return false;
      }
      return true;
    case JsonNode::Kind::Written: return false;
  }
  return false;
}

// Rebuilds the outermost object or array from its members; names given twice
// keep the last value, as the value reader does.
struct ReadAll final : JsonRecordVisitor {
  bool object = false;
  JsonObject::Members members;
  JsonArray elements;
  std::optional<SecureString> name;

  Status<JsonReadError> on_begin(JsonRecordForm form) override {
    object = form == JsonRecordForm::Object;
    return ok_value;
  }
  Result<JsonMemberAction, JsonReadError> on_member(std::string_view n) override {
    name.emplace(n);
    return JsonMemberAction::Read;
  }
  Status<JsonReadError> on_value(JsonValue value) override {
    if (object) {
      check(name.has_value());
      members.emplace_back(std::move(*name), std::move(value));
      name.reset();
    } else {
      elements.push_back(std::move(value));
    }
    return ok_value;
  }
  Status<JsonReadError> on_end() override { return ok_value; }

  JsonValue take() {
    if (object) return JsonValue(JsonObject::from_members(std::move(members)));
    return JsonValue(std::move(elements));
  }
};

struct SkipAll final : JsonRecordVisitor {
  Status<JsonReadError> on_begin(JsonRecordForm) override { return ok_value; }
  Result<JsonMemberAction, JsonReadError> on_member(std::string_view) override { return JsonMemberAction::Skip; }
  Status<JsonReadError> on_value(JsonValue) override { return ok_value; }
  Status<JsonReadError> on_end() override { return ok_value; }
};

void check_value(std::string_view text, const Result<JsonValue, JsonReadError>& value) {
  if (!value) return;
  const SecureString first = to_json_text(*value);
  auto again = parse_json_value(first.view());
  check(again.ok() && *again == *value);
  check(to_json_text(*again).view() == first.view());
  (void)text;
}

void check_tree(std::string_view text, const Result<JsonValue, JsonReadError>& value) {
  auto tree = parse_json_tree(text);
  check(tree.ok() == value.ok());
  if (!tree) return;
  check(tree->root().to_value() == *value);
  SecureString ordered;
  JsonWriter writer(ordered);
  write_node(tree->root(), writer);
  check(writer.complete());
  auto again = parse_json_tree(ordered.view());
  check(again.ok() && same_tree(tree->root(), again->root()));
}

void check_records(std::string_view text, const Result<JsonValue, JsonReadError>& value) {
  ReadAll all;
  const auto read = read_json_record(text, all);
  if (read) {
    check(value.ok() && (value->is_object() || value->is_array()));
    check(all.take() == *value);
  } else if (value) {
    check(read.error() == JsonReadError::WrongShape && !value->is_object() && !value->is_array());
  }
  SkipAll skip;
  const auto skipped = read_json_record(text, skip);
  if (value && (value->is_object() || value->is_array())) check(skipped.ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = parse_json_value(text);
  check_value(text, value);
  check_tree(text, value);
  check_records(text, value);
  return 0;
}
