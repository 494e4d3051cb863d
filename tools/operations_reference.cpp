// The operations reference, docs/operations.md: each operation's section holds
// a block written from the operation table (platform/operation_rows.hpp) and
// the payload descriptions (platform/payloads/payload_schema.hpp), between
//   <!-- generated: NAME -->  and  <!-- end generated -->
// and hand-written text around it. This program writes those blocks.
//
//   tolvane_operations_reference PAGE          rewrites the blocks in place, keeps the
//                                              hand-written text, and adds a stub section
//                                              for an operation the page lacks
//   tolvane_operations_reference --check PAGE  changes nothing; exits 1 when the page is
//                                              not what a rewrite would leave
//
// Either mode refuses (exit 1) a page whose blocks name an operation twice, name
// one that does not exist, or stand in another order than the table's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/document/vault_plaintext.hpp"
#include "platform/operation_row.hpp"
#include "platform/operation_rows.hpp"
#include "platform/payloads/payload_enums.hpp"
#include "platform/payloads/payload_records.hpp"
#include "platform/payloads/payload_schema.hpp"
#include "support/json/json_value.hpp"
#include "support/json/json_writer.hpp"
#include "support/secure_memory.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::platform;
using payloads::Presence;
using payloads::Secrecy;

constexpr std::string_view kBlockStart = "<!-- generated: ";
constexpr std::string_view kBlockStartEnd = " -->";
constexpr std::string_view kBlockEnd = "<!-- end generated -->";

template <class>
[[maybe_unused]] constexpr bool kNotDescribed = false;

template <class T>
struct VectorOf {
  static constexpr bool value = false;
};
template <class T>
struct VectorOf<std::vector<T>> {
  static constexpr bool value = true;
  using Element = T;
};

template <class T>
struct TextMapOf {
  static constexpr bool value = false;
};
template <class T>
struct TextMapOf<TextMap<T>> {
  static constexpr bool value = true;
  using Value = T;
};

// `text` as a JSON string, quotes included.
std::string quoted(std::string_view text) {
  SecureString json;
  append_json_string(json, text);
  return std::string(json.view());
}

// The JSON a member of C++ type T is written as, with the limits its type holds.
template <class T>
std::string json_type() {
  if constexpr (std::is_same_v<T, SecureString>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t> ||
                       std::is_same_v<T, std::int64_t>) {
    return "integer, " + std::to_string(std::numeric_limits<T>::min()) + " to " +
           std::to_string(std::numeric_limits<T>::max());
  } else if constexpr (RequestEnum<T>) {
    const std::span<const std::string_view> texts = variant_texts(T{});
    if (texts.size() == 1) return "string, `" + quoted(texts[0]) + "`";
    std::string out = "string, one of";
    const char* separator = " ";
    for (const std::string_view text : texts) {
      out += separator;
      out += "`" + quoted(text) + "`";
      separator = ", ";
    }
    return out;
  } else if constexpr (VectorOf<T>::value) {
    return "array of: " + json_type<typename VectorOf<T>::Element>();
  } else if constexpr (TextMapOf<T>::value) {
    return "object, each member's value: " + json_type<typename TextMapOf<T>::Value>();
  } else if constexpr (payloads::DescribedRecord<T>) {
    return "object or array (members below)";
  } else if constexpr (std::is_same_v<T, core::TolvaneVaultPlaintext>) {
    return "object or array: a vault document";
  } else if constexpr (std::is_same_v<T, JsonValue>) {
    return "any JSON value";
  } else {
    static_assert(kNotDescribed<T>, "a member type the reference does not describe");
  }
}

// A defaulted member's initial value, as JSON.
template <class T>
std::string default_json(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (RequestEnum<T>) {
    return quoted(variant_text(value));
  } else if constexpr (std::is_same_v<T, SecureString>) {
    return quoted(value.view());
  } else if constexpr (VectorOf<T>::value) {
    return value.empty() ? "[]" : "(a list)";
  } else if constexpr (TextMapOf<T>::value) {
    return value.empty() ? "{}" : "(an object)";
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else {
    static_assert(kNotDescribed<T>, "a defaulted member type the reference does not describe");
  }
}

struct MemberLine {
  std::string position;
  std::string path;
  std::string type;
  std::string presence;
  bool secret = false;
};

template <class R>
void describe_record(const std::string& path, const std::string& position, std::vector<MemberLine>& out);

// The members of a record that a member holds: a record, or a list of records.
template <class T>
void describe_nested(const std::string& path, const std::string& position, std::vector<MemberLine>& out) {
  if constexpr (payloads::DescribedRecord<T>) {
    describe_record<T>(path + ".", position + ".", out);
  } else if constexpr (VectorOf<T>::value) {
    if constexpr (payloads::DescribedRecord<typename VectorOf<T>::Element>) {
      describe_record<typename VectorOf<T>::Element>(path + "[].", position + ".", out);
    }
  }
}

template <class R, class D>
void describe_member(const D& description, const R& defaults, const std::string& path, const std::string& position,
                     std::vector<MemberLine>& out) {
  using Held = typename payloads::detail::StripOptional<typename D::Type>::Type;
  MemberLine line;
  line.position = position;
  line.path = path + std::string(description.name);
  line.type = json_type<Held>();
  line.secret = D::secrecy == Secrecy::Secret;
  if constexpr (D::presence == Presence::Required) {
    line.presence = "required";
  } else if constexpr (D::presence == Presence::Optional) {
    line.presence = "optional";
  } else if constexpr (D::presence == Presence::OptionalPositional) {
    line.presence = "optional, keeps its place";
  } else {
    line.presence = "default `" + default_json(defaults.*D::pointer) + "`";
  }
  out.push_back(line);
  describe_nested<Held>(line.path, line.position, out);
}

template <class R>
void describe_record(const std::string& path, const std::string& position, std::vector<MemberLine>& out) {
  const R defaults{};
  std::size_t index = 0;
  std::apply(
      [&](const auto&... description) {
        ((describe_member(description, defaults, path, position + std::to_string(index++), out)), ...);
      },
      payloads::Schema<R>::members);
}

std::string session_text(LockKind lock, bool names_session) {
  switch (lock) {
    case LockKind::none: return "none; the operation never touches the session table.";
    case LockKind::open:
      return "opens a new one. The work runs without the session-table lock, which is taken only to enter the "
             "new session; the result carries its `sessionHandle`.";
    case LockKind::whole:
      if (!names_session) {
        return "names none; the operation works on the session table as a whole and holds its lock throughout.";
      }
      return "the open session named by `sessionHandle`; the session-table lock is held for the whole "
             "operation.";
    case LockKind::unlocked_merge:
      return "the open session named by `sessionHandle`. Its document is copied under the session-table lock "
             "and merged without it; the lock is then taken again, and the merge is committed only if the "
             "session is still open at the revision it was copied at.";
  }
  return {};
}

std::string save_text(SaveReply save) {
  switch (save) {
    case SaveReply::none: return "the result carries no `encryptedVault`.";
    case SaveReply::vault_and_token:
      return "the result carries `encryptedVault`, the vault file to store, and a new `saveToken` to hand to "
             "`vault.confirmPersisted` once it is stored.";
    case SaveReply::vault_token_if_migrated:
      return "the result carries `encryptedVault`; `saveToken` is a new token when an older generation's file "
             "was migrated, and null otherwise.";
    case SaveReply::vault_without_token:
      return "the result carries `encryptedVault` with `saveToken` null (the host already holds that file).";
  }
  return {};
}

template <class Row>
std::vector<std::string> generated_block(const Row& row) {
  using Record = typename Row::RecordType;
  std::vector<std::string> lines;
  lines.push_back("- Session: " + session_text(Row::lock, SessionRecord<Record>));
  lines.push_back("- Save: " + save_text(row.save));
  if constexpr (std::is_same_v<Record, std::monostate>) {
    lines.push_back("- Payload: not read; any value, or none.");
  } else if constexpr (std::tuple_size_v<std::remove_cvref_t<decltype(payloads::Schema<Record>::members)>> == 0) {
    lines.push_back("- Payload: the empty object `{}` or the empty array `[]`.");
  } else {
    lines.push_back("- Payload: an object of these members, or an array of them in the order of the first column.");
    lines.emplace_back();
    lines.push_back("| # | member | JSON type | presence | secret |");
    lines.push_back("|---|---|---|---|---|");
    std::vector<MemberLine> members;
    describe_record<Record>("", "", members);
    for (const MemberLine& m : members) {
      lines.push_back("| " + m.position + " | `" + m.path + "` | " + m.type + " | " + m.presence + " | " +
                      (m.secret ? "secret" : "") + " |");
    }
  }
  return lines;
}

struct Operation {
  std::string name;
  std::vector<std::string> block;
};

using Rows = std::remove_cvref_t<decltype(operation_rows::kRows)>;

template <std::size_t... I>
std::vector<Operation> all_operations(std::index_sequence<I...>) {
  return {Operation{std::string(std::get<I>(operation_rows::kRows).name),
                    generated_block(std::get<I>(operation_rows::kRows))}...};
}

// ---- the page ----

struct Block {
  std::string name;
  std::size_t start = 0;  // the line of the start marker
  std::size_t end = 0;    // the line of the end marker
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The blocks of the page, or a complaint about its markers.
std::optional<std::vector<Block>> find_blocks(const std::vector<std::string>& lines, std::ostream& complaints) {
  std::vector<Block> blocks;
  std::optional<Block> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with(kBlockStart) && line.ends_with(kBlockStartEnd)) {
      if (open) {
        complaints << "line " << i + 1 << ": the block of " << open->name << " has no end marker\n";
        return std::nullopt;
      }
      const std::string_view name =
          line.substr(kBlockStart.size(), line.size() - kBlockStart.size() - kBlockStartEnd.size());
      open = Block{std::string(name), i, 0};
    } else if (line == kBlockEnd) {
      if (!open) {
        complaints << "line " << i + 1 << ": an end marker without a block\n";
        return std::nullopt;
      }
      open->end = i;
      blocks.push_back(*open);
      open.reset();
    }
  }
  if (open) {
    complaints << "the block of " << open->name << " has no end marker\n";
    return std::nullopt;
  }
  return blocks;
}

// Whether the page's blocks name known operations, each once, in the table's order.
bool blocks_in_order(const std::vector<Block>& blocks, const std::vector<Operation>& operations,
                     std::ostream& complaints) {
  bool sound = true;
  std::set<std::string> seen;
  std::vector<std::size_t> order;
  for (const Block& block : blocks) {
    const auto it =
        std::find_if(operations.begin(), operations.end(), [&](const Operation& op) { return op.name == block.name; });
    if (it == operations.end()) {
      complaints << "line " << block.start + 1 << ": " << block.name << " is not an operation\n";
      sound = false;
    } else if (!seen.insert(block.name).second) {
      complaints << "line " << block.start + 1 << ": " << block.name << " has a second block\n";
      sound = false;
    } else {
      order.push_back(static_cast<std::size_t>(it - operations.begin()));
    }
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i] < order[i - 1]) {
      complaints << operations[order[i]].name << " stands after " << operations[order[i - 1]].name
                 << "; the page keeps the order of system.info\n";
      sound = false;
    }
  }
  return sound;
}

void report_difference(const std::string& name, std::size_t first_line, const std::vector<std::string>& page,
                       const std::vector<std::string>& wanted, std::ostream& out) {
  std::size_t head = 0;
  while (head < page.size() && head < wanted.size() && page[head] == wanted[head]) ++head;
  std::size_t tail = 0;
  while (tail < page.size() - head && tail < wanted.size() - head &&
         page[page.size() - 1 - tail] == wanted[wanted.size() - 1 - tail]) {
    ++tail;
  }
  out << "@@ " << name << ", line " << first_line + head << " @@\n";
  for (std::size_t i = head; i < page.size() - tail; ++i) out << "-" << page[i] << "\n";
  for (std::size_t i = head; i < wanted.size() - tail; ++i) out << "+" << wanted[i] << "\n";
}

std::vector<std::string> marked_block(const Operation& op) {
  std::vector<std::string> lines{std::string(kBlockStart) + op.name + std::string(kBlockStartEnd)};
  lines.insert(lines.end(), op.block.begin(), op.block.end());
  lines.emplace_back(kBlockEnd);
  return lines;
}

std::string heading(std::string_view name) { return "## `" + std::string(name) + "`"; }

std::vector<std::string> stub_section(const Operation& op) {
  std::vector<std::string> lines{heading(op.name), "", "(What it does: to be written.)", ""};
  const std::vector<std::string> block = marked_block(op);
  lines.insert(lines.end(), block.begin(), block.end());
  lines.insert(lines.end(), {"", "Result: (to be written.)", "", "Errors: (to be written.)", ""});
  return lines;
}

// The page as a rewrite leaves it: every block current. An operation without
// a block gets one after the first paragraph of its section where the page has
// its heading, and otherwise a stub section before the heading of the next
// section the page has (or at the end).
std::vector<std::string> rewritten(const std::vector<std::string>& lines, const std::vector<Block>& blocks,
                                   const std::vector<Operation>& operations, std::vector<std::string>& added) {
  std::vector<std::string> out;
  std::size_t next_line = 0;
  std::size_t next_block = 0;
  const auto copy_to = [&](std::size_t end) {
    out.insert(out.end(), lines.begin() + static_cast<std::ptrdiff_t>(next_line),
               lines.begin() + static_cast<std::ptrdiff_t>(end));
    next_line = end;
  };
  for (const Operation& op : operations) {
    if (next_block < blocks.size() && blocks[next_block].name == op.name) {
      const Block& block = blocks[next_block++];
      copy_to(block.start + 1);
      out.insert(out.end(), op.block.begin(), op.block.end());
      next_line = block.end;
      continue;
    }
    added.push_back(op.name);
    const std::size_t limit = next_block < blocks.size() ? blocks[next_block].start : lines.size();
    const auto own = std::find(lines.begin() + static_cast<std::ptrdiff_t>(next_line),
                               lines.begin() + static_cast<std::ptrdiff_t>(limit), heading(op.name));
    if (own != lines.begin() + static_cast<std::ptrdiff_t>(limit)) {
      // After the heading, its blank line, the paragraph and the blank line after it.
      std::size_t at = static_cast<std::size_t>(own - lines.begin()) + 1;
      while (at < limit && lines[at].empty()) ++at;
      while (at < limit && !lines[at].empty()) ++at;
      if (at < limit) ++at;
      copy_to(at);
      const std::vector<std::string> block = marked_block(op);
      out.insert(out.end(), block.begin(), block.end());
      if (at < lines.size() && !lines[at].empty()) out.emplace_back();
      continue;
    }
    std::size_t at = limit;
    if (next_block < blocks.size()) {
      const std::string next_heading = heading(blocks[next_block].name);
      for (std::size_t i = limit; i-- > next_line;) {
        if (lines[i] == next_heading) {
          at = i;
          break;
        }
      }
    }
    copy_to(at);
    if (!out.empty() && !out.back().empty()) out.emplace_back();
    const std::vector<std::string> stub = stub_section(op);
    out.insert(out.end(), stub.begin(), stub.end());
  }
  copy_to(lines.size());
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

int run(bool check, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot be read\n";
    return 1;
  }
  std::ostringstream content;
  content << in.rdbuf();
  const std::string text = content.str();
  const std::vector<std::string> lines = split_lines(text);

  const std::vector<Operation> operations = all_operations(std::make_index_sequence<std::tuple_size_v<Rows>>());
  const std::optional<std::vector<Block>> blocks = find_blocks(lines, std::cerr);
  if (!blocks || !blocks_in_order(*blocks, operations, std::cerr)) {
    std::cerr << path << ": the generated blocks cannot be matched to the operations\n";
    return 1;
  }

  std::vector<std::string> added;
  const std::vector<std::string> wanted = rewritten(lines, *blocks, operations, added);
  const std::string wanted_text = joined(wanted);
  if (wanted_text == text) return 0;

  if (check) {
    for (const std::string& name : added) std::cerr << name << " has no generated block\n";
    for (const Block& block : *blocks) {
      const Operation& op =
          *std::find_if(operations.begin(), operations.end(), [&](const Operation& o) { return o.name == block.name; });
      const std::vector<std::string> page(lines.begin() + static_cast<std::ptrdiff_t>(block.start + 1),
                                          lines.begin() + static_cast<std::ptrdiff_t>(block.end));
      if (page != op.block) report_difference(op.name, block.start + 2, page, op.block, std::cerr);
    }
    std::cerr << path << " is behind the operation table; run tolvane_operations_reference " << path << "\n";
    return 1;
  }

  std::ofstream outfile(path, std::ios::binary | std::ios::trunc);
  outfile << wanted_text;
  if (!outfile.flush()) {
    std::cerr << path << ": cannot be written\n";
    return 1;
  }
  for (const std::string& name : added) std::cout << "added a section for " << name << "\n";
  std::cout << path << " rewritten\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] != "--check") return run(false, std::string(args[0]));
  if (args.size() == 2 && args[0] == "--check") return run(true, std::string(args[1]));
  std::cerr << "usage: tolvane_operations_reference [--check] PAGE\n";
  return 2;
}
