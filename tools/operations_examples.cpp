// The examples of a documentation page (docs/operations.md, docs/documents.md):
// its jsonl blocks are request scripts (tools/request_script.hpp), "> " and
// a request, then "< " and the reply it gets, with `# refused: CODE` before a
// request that is to be refused. They run top to bottom as one script through
// the library. Blocks are read as tools/markdown_page.hpp says: fenced with
// backticks or tildes, indented or not, their kind in any letter case.
//
// A shown reply equals the actual one as a JSON value, except for its strings
// that hold "…" (U+2026): one whose whole text is "…" stands for any value,
// and any other stands for a string whose text fits it, each "…" standing for
// any run of characters ("…+00:00" is any text that ends in "+00:00"). An
// actual string that itself holds "…" (the library ends a cut excerpt so) is
// fitted by no pattern: it is shown as it is, or as "…" alone.
//
// The page's json and csv blocks show what a host sends, and the requests
// that get a result send them as they stand; a block marked "json refused" or
// "csv refused" is sent by a request the page marks refused instead. A json
// block holds an object or an array, which is a value somewhere inside a sent
// request (compared as a JSON value, "…" being only a character there), and a
// block's text, each of its lines ending in a line feed, is what a string
// somewhere inside a sent request holds in standard base64 (a csv block only
// so, a json block also so: an import source).
#include "tools/operations_examples.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/secure_memory.hpp"
#include "tools/markdown_page.hpp"
#include "tools/request_script.hpp"
#include "tools/send_request.hpp"

namespace tolvane::tools {

namespace {

constexpr std::string_view kAnyRun = "\u2026";

// Whether `text` fits `pattern`, each "…" of which stands for any run of
// characters (possibly none) and every other character for itself.
bool fits(std::string_view pattern, std::string_view text) {
  const std::size_t first = pattern.find(kAnyRun);
  if (first == std::string_view::npos) return pattern == text;
  const std::size_t last = pattern.rfind(kAnyRun);
  const std::string_view head = pattern.substr(0, first);
  const std::string_view tail = pattern.substr(last + kAnyRun.size());
  if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
  text = text.substr(head.size(), text.size() - head.size() - tail.size());
  // The pieces between the first "…" and the last, each taken at its first
  // place after the piece before: an earlier place never leaves less to fit.
  std::string_view middle =
      first == last ? std::string_view() : pattern.substr(first + kAnyRun.size(), last - first - kAnyRun.size());
  while (!middle.empty()) {
    const std::size_t end = middle.find(kAnyRun);
    const std::string_view piece = middle.substr(0, end);
    const std::size_t at = text.find(piece);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + piece.size());
    middle.remove_prefix(end == std::string_view::npos ? middle.size() : end + kAnyRun.size());
  }
  return true;
}

// Where `shown` and `actual` first differ, as a path of members and indexes
// ("" for the whole reply), or nothing when they match.
std::optional<std::string> first_difference(const JsonValue& shown, const JsonValue& actual, const std::string& at) {
  if (const SecureString* text = shown.as_string();
      text != nullptr && text->view().find(kAnyRun) != std::string_view::npos) {
    if (text->view() == kAnyRun) return std::nullopt;
    const SecureString* other = actual.as_string();
    if (other == nullptr) return at;
    const bool same = other->view().find(kAnyRun) != std::string_view::npos ? text->view() == other->view()
                                                                            : fits(text->view(), other->view());
    return same ? std::nullopt : std::optional<std::string>(at);
  }
  const std::string path = at.empty() ? at : at + ".";
  if (const JsonObject* object = shown.as_object()) {
    const JsonObject* other = actual.as_object();
    if (other == nullptr) return at;
    for (const auto& [name, value] : *object) {
      const JsonValue* member = other->find(name.view());
      if (member == nullptr) return path + std::string(name.view());
      if (auto difference = first_difference(value, *member, path + std::string(name.view()))) return difference;
    }
    for (const JsonObject::Member& member : *other) {
      if (!object->contains(member.first.view())) return path + std::string(member.first.view());
    }
    return std::nullopt;
  }
  if (const JsonArray* array = shown.as_array()) {
    const JsonArray* other = actual.as_array();
    if (other == nullptr || other->size() != array->size()) return at;
    for (std::size_t i = 0; i < array->size(); ++i) {
      if (auto difference = first_difference((*array)[i], (*other)[i], path + std::to_string(i))) return difference;
    }
    return std::nullopt;
  }
  if (shown == actual) return std::nullopt;
  return at;
}

// A json or csv block of the page, which a request is to send.
struct SentBlock {
  std::size_t line = 0;
  bool refused = false;           // sent by a refused request, not by one that gets a result
  std::optional<JsonValue> json;  // a json block's value
  SecureString text;              // the block's text, each line ending in a line feed
  bool sent = false;

  std::string kind() const { return std::string(json ? "json" : "csv") + (refused ? " refused" : ""); }
};

// The page's json and csv blocks; a json block that is not JSON, or holds
// neither an object nor an array (a lone value would be found anywhere), is a
// fault.
std::vector<SentBlock> blocks_to_send(const std::vector<FencedBlock>& blocks, std::vector<ScriptFault>& faults) {
  std::vector<SentBlock> out;
  for (const FencedBlock& block : blocks) {
    if (block.kind != BlockKind::json && block.kind != BlockKind::csv) continue;
    SecureString text;
    for (const ScriptLine& line : block.lines) {
      text.append(line.text);
      text.push_back('\n');
    }
    SentBlock& sent = out.emplace_back();
    sent.line = block.line;
    sent.refused = block.refused;
    if (block.kind == BlockKind::csv) {
      sent.text = std::move(text);
      continue;
    }
    auto value = parse_json_value(text.view());
    if (!value) {
      faults.push_back({block.line, "a json block that is not JSON"});
    } else if (value->as_object() == nullptr && value->as_array() == nullptr) {
      faults.push_back({block.line, "a json block that holds neither an object nor an array"});
    } else {
      sent.json = std::move(*value);
      sent.text = std::move(text);
      continue;
    }
    out.pop_back();
  }
  return out;
}

// Marks the blocks that `value` or a value inside it sends, of those that a
// request refused (`refused`) or one that got a result sends.
void mark_sent(const JsonValue& value, bool refused, std::vector<SentBlock>& blocks) {
  // A string's base64 decoding, once a block asks; a string that is no base64
  // sends no block that way.
  std::optional<std::optional<SecureBytes>> decoded;
  for (SentBlock& block : blocks) {
    if (block.sent || block.refused != refused) continue;
    if (block.json && value == *block.json) {
      block.sent = true;
    } else if (const SecureString* text = value.as_string()) {
      if (!decoded) decoded = base64_decode(text->view());
      block.sent = decoded->has_value() &&
                   std::equal((*decoded)->begin(), (*decoded)->end(), block.text.begin(), block.text.end(),
                              [](std::uint8_t byte, char c) { return byte == static_cast<unsigned char>(c); });
    }
  }
  if (const JsonArray* array = value.as_array()) {
    for (const JsonValue& element : *array) mark_sent(element, refused, blocks);
  } else if (const JsonObject* object = value.as_object()) {
    for (const JsonObject::Member& member : *object) mark_sent(member.second, refused, blocks);
  }
}

// How many of the operations' sections hold a jsonl block; each operation
// whose section is missing or holds none is said on standard error.
std::optional<std::size_t> sections_with_examples(const MarkdownPage& page, std::span<const std::string> operations) {
  std::size_t with_examples = 0;
  bool all = true;
  for (const std::string& name : operations) {
    const std::optional<Section> section = operation_section(page, name);
    if (!section) {
      all = false;
      continue;
    }
    if (std::none_of(page.blocks.begin(), page.blocks.end(), [&](const FencedBlock& block) {
          return block.kind == BlockKind::jsonl && block.line > section->first && block.line < section->end;
        })) {
      std::cerr << name << ": its section holds no jsonl example block\n";
      all = false;
    } else {
      ++with_examples;
    }
  }
  return all ? std::optional<std::size_t>(with_examples) : std::nullopt;
}

// The page's own rules for requestIds: each is used by one request only, and
// holds no dot (a reference reads the requestId up to its first dot). Faults
// name the requestId and the lines of its requests.
void check_request_ids(const std::vector<ScriptRequest>& requests, std::vector<ScriptFault>& faults) {
  std::map<std::string, std::vector<std::size_t>> lines_of;
  for (const ScriptRequest& request : requests) {
    if (const std::optional<std::string> id = written_request_id(request.text)) lines_of[*id].push_back(request.line);
  }
  for (const auto& [id, lines] : lines_of) {
    if (id.find('.') != std::string::npos) {
      for (const std::size_t line : lines) {
        faults.push_back(
            {line, "the requestId \"" + id + "\" holds a dot, and a reference reads a requestId up to its first one"});
      }
    }
    if (lines.size() > 1) {
      std::string also;
      for (std::size_t i = 1; i < lines.size(); ++i) also += (i > 1 ? ", " : " ") + std::to_string(lines[i]);
      faults.push_back(
          {lines[0], "the requestId \"" + id + "\" is used again on line" + (lines.size() > 2 ? "s" : "") + also});
    }
  }
}

}  // namespace

std::optional<Section> operation_section(const MarkdownPage& page, std::string_view name) {
  const std::string heading = "`" + std::string(name) + "`";
  std::optional<Section> section = find_section(page, 2, heading);
  if (!section) std::cerr << name << ": the page has no section headed ## " << heading << "\n";
  return section;
}

bool tell_faults(std::vector<ScriptFault> faults) {
  std::stable_sort(faults.begin(), faults.end(),
                   [](const ScriptFault& a, const ScriptFault& b) { return a.line < b.line; });
  for (const ScriptFault& fault : faults) std::cerr << "line " << fault.line << ": " << fault.message << "\n";
  return faults.empty();
}

int run_page_examples(const std::filesystem::path& path, std::span<const std::string> operations) {
  const std::optional<SecureString> text = read_text_file(path);
  if (!text) return 1;
  const MarkdownPage page = read_markdown_page(split_script_lines(text->view()));
  std::vector<ScriptLine> example_lines;
  for (const FencedBlock& block : page.blocks) {
    if (block.kind == BlockKind::jsonl)
      example_lines.insert(example_lines.end(), block.lines.begin(), block.lines.end());
  }
  const RequestScript script = read_request_script(example_lines);

  // What can be seen without sending anything.
  std::vector<ScriptFault> faults = page.faults;
  std::vector<ScriptFault> links = anchor_link_faults(path, page);
  faults.insert(faults.end(), links.begin(), links.end());
  faults.insert(faults.end(), script.faults.begin(), script.faults.end());
  for (const ScriptRequest& request : script.requests) {
    if (!request.shown) faults.push_back({request.line, "a request without its shown reply on the next line"});
  }
  check_request_ids(script.requests, faults);
  std::vector<SentBlock> to_send = blocks_to_send(page.blocks, faults);
  const bool sound = tell_faults(std::move(faults));
  const std::optional<std::size_t> sections = sections_with_examples(page, operations);
  if (!sound || !sections) return 1;

  ReplyBook replies;
  for (const ScriptRequest& request : script.requests) {
    SecureString sent;
    if (!replies.resolve(request.text, sent)) {
      std::cerr << "line " << request.line
                << ": a reference names no member of an earlier reply\n  request: " << request.text << "\n";
      return 1;
    }
    const std::optional<SecureString> reply_text = send_request(sent.view());
    if (!reply_text) {
      std::cerr << "line " << request.line << ": the library gave no reply\n";
      return 1;
    }
    auto reply = parse_json_value(reply_text->view());
    if (!reply) {
      std::cerr << "line " << request.line << ": the reply is not JSON: " << reply_text->view() << "\n";
      return 1;
    }
    const JsonValue* id = reply->find("requestId");
    const std::string name =
        id != nullptr && id->as_string() != nullptr ? std::string(id->as_string()->view()) : "(no requestId)";
    const std::string code = refusal_code(*reply).value_or("");
    const std::string marked = request.refusal.value_or("");
    std::string fault;
    switch (judge_reply(*reply, request.refusal)) {
      case ReplyOutcome::other_refusal:
        fault = "refused with " + code + ", where the page marks it refused with " + marked;
        break;
      case ReplyOutcome::unmarked_refusal:
        fault = "refused with " + code + ", where the page shows no refusal mark";
        break;
      case ReplyOutcome::unrefused: fault = "got a result, where the page marks it refused with " + marked; break;
      case ReplyOutcome::neither: fault = "got neither a result nor a refusal"; break;
      case ReplyOutcome::result:
      case ReplyOutcome::expected_refusal: break;
    }
    if (fault.empty()) {
      if (const auto shown = parse_json_value(*request.shown); !shown) {
        fault = "the shown reply is not JSON";
      } else if (const auto at = first_difference(*shown, *reply, "")) {
        fault = "the reply differs from the one shown" + (at->empty() ? std::string() : " at " + *at);
      }
    }
    if (!fault.empty()) {
      std::cerr << "line " << request.line << ": " << name << ": " << fault << "\n  shown:  " << *request.shown
                << "\n  actual: " << reply_text->view() << "\n";
      return 1;
    }
    if (const auto sent_value = parse_json_value(sent.view()))
      mark_sent(*sent_value, request.refusal.has_value(), to_send);
    replies.remember(std::move(*reply));
  }

  bool all_sent = true;
  for (const SentBlock& block : to_send) {
    if (block.sent) continue;
    std::cerr << "line " << block.line << ": a " << block.kind() << " block that no "
              << (block.refused ? "refused request" : "request that gets a result") << " sends as it stands\n";
    all_sent = false;
  }
  if (!all_sent) return 1;

  std::cout << script.requests.size() << " example requests";
  if (*sections > 0) std::cout << " in " << *sections << " operation sections";
  if (!to_send.empty()) std::cout << ", sending each of the page's " << to_send.size() << " json and csv blocks";
  std::cout << ": all replies as shown\n";
  return 0;
}

}  // namespace tolvane::tools
