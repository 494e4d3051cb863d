// The operations reference, docs/operations.md: each operation's section holds
// a block written from the operation table (platform/operation_rows.hpp) and
// the payload descriptions (platform/payloads/payload_schema.hpp), between
//   <!-- generated: NAME -->  and  <!-- end generated -->
// and hand-written text around it, examples among it. This program writes the
// blocks and runs the examples.
//
//   tolvane_operations_reference PAGE             rewrites the text between each
//                                                 block's markers, keeps the rest
//   tolvane_operations_reference --check PAGE     changes nothing; exits 1 when a
//                                                 block is not what a rewrite would
//                                                 write or stands outside its
//                                                 operation's section, an
//                                                 operation has no section, a
//                                                 link names no heading of its
//                                                 page, or an error table names
//                                                 an error the catalogue does not
//                                                 hold
//   tolvane_operations_reference --examples PAGE  sends the requests of the page's
//                                                 jsonl blocks through the library,
//                                                 top to bottom, and exits 1 at the
//                                                 first reply that is not as shown;
//                                                 PAGE is this page, which owes
//                                                 every operation a section
//   tolvane_operations_reference --examples-forms PAGE
//                                                 the same for a page of forms
//                                                 (documents.md), which owes none
//
// The rewrite and the check refuse (exit 1) a page whose blocks name an
// operation twice, name one that does not exist, stand in another order than
// the table's, leave an operation out, or lack the index: a new operation's section gets the
// two marker lines by hand, and the rewrite fills them.
//
// One more block, `<!-- generated: index -->`, stands before the first
// operation's section: the index, a table row per operation with a link to
// its section, the first sentence of the section, its session and whether it
// hands out the vault file.
//
// The check also reads the page's error tables, those whose header is
// `| code | message | when |` or `| code | message |`: a code written as
// `code` must be one of the error catalogue (`kCatalogue` in support/api_errors.hpp),
// and the message beside it, which the row must give, one of that code's (a
// code answered with several messages gets a row for each); a row that names
// no code (a reference, such as "the vault errors") names no message. Each operation's
// section holds an **Errors** paragraph that is either such a table or the
// words "none beyond the common ones".
//
// The examples run in tools/operations_examples.cpp: on this page every
// operation's section holds at least one of their jsonl blocks, and on any
// page every json and csv block is sent by one of its requests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <span>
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
#include "support/api_errors.hpp"
#include "support/json/json_value.hpp"
#include "support/json/json_writer.hpp"
#include "support/secure_memory.hpp"
#include "tools/markdown_page.hpp"
#include "tools/operations_examples.hpp"
#include "tools/request_script.hpp"

namespace {

using namespace tolvane;
using namespace tolvane::platform;
using namespace tolvane::tools;
using payloads::Presence;
using payloads::Secrecy;

constexpr std::string_view kBlockStart = "<!-- generated: ";
constexpr std::string_view kBlockStartEnd = " -->";
constexpr std::string_view kBlockEnd = "<!-- end generated -->";
constexpr std::string_view kIndexBlock = "index";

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
    return "object or array";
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
  // Of a free JSON value (any value, or the vault document), which the type
  // alone does not describe: the row must link to its form.
  bool free_json = false;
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
  line.free_json = std::is_same_v<Held, JsonValue> || std::is_same_v<Held, core::TolvaneVaultPlaintext>;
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

// The index's words for the session and the save.
std::string session_brief(LockKind lock, bool names_session) {
  switch (lock) {
    case LockKind::none: return "none";
    case LockKind::open: return "opens one";
    case LockKind::whole: return names_session ? "`sessionHandle`" : "all sessions";
    case LockKind::unlocked_merge: return "`sessionHandle`, merged without the lock";
  }
  return {};
}

std::string save_brief(SaveReply save) {
  switch (save) {
    case SaveReply::none: return "no";
    case SaveReply::vault_and_token: return "yes: file and token";
    case SaveReply::vault_token_if_migrated: return "yes: file; token if migrated";
    case SaveReply::vault_without_token: return "yes: file, no token";
  }
  return {};
}

// The members that carry the system's own data, and the forms of it that
// documents.md (beside the page) describes: their rows' JSON type ends in a
// link to the form. A free JSON value needs one. Each form names the anchor of
// its heading there, which the check of the page's links finds.
struct Form {
  std::string_view operation;
  std::string_view member;
  std::string_view words;  // before the link
  std::string_view link;
  std::string_view anchor;
};
constexpr std::string_view kFormsPage = "documents.md";
constexpr Form kForms[] = {
    {"vault.create", "plaintext", "", "a vault document", "the-vault-document"},
    {"settings.update", "settings", "", "the whole settings object", "settings"},
    {"item.create", "item", "", "an item", "an-item"},
    {"item.update", "item", "", "an item", "an-item"},
    {"totp.generateRaw", "totp", "", "a one-time-code configuration", "a-one-time-code-configuration"},
    {"import.apply", "sourceBase64", "base64 of ", "an import source", "the-import-sources"},
};

const Form* form_of(std::string_view operation, std::string_view member) {
  const auto it = std::find_if(std::begin(kForms), std::end(kForms),
                               [&](const Form& f) { return f.operation == operation && f.member == member; });
  return it != std::end(kForms) ? it : nullptr;
}

// What writing the blocks found: the forms linked, and the faults.
struct Generation {
  std::set<const Form*> linked;
  std::vector<std::string> complaints;
};

template <class Row>
std::vector<std::string> generated_block(const Row& row, Generation& generation) {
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
    for (MemberLine& m : members) {
      if (const Form* form = form_of(row.name, m.path)) {
        generation.linked.insert(form);
        m.type += ": " + std::string(form->words) + "[" + std::string(form->link) + "](" + std::string(kFormsPage) +
                  "#" + std::string(form->anchor) + ")";
      } else if (m.free_json) {
        generation.complaints.push_back(std::string(row.name) + ": the member `" + m.path +
                                        "` is a free JSON value, and kForms links it to no form");
      }
      lines.push_back("| " + m.position + " | `" + m.path + "` | " + m.type + " | " + m.presence + " | " +
                      (m.secret ? "secret" : "") + " |");
    }
  }
  return lines;
}

struct Operation {
  std::string name;
  std::vector<std::string> block;
  std::string session;  // the index's words
  std::string save;
};

using Rows = std::remove_cvref_t<decltype(operation_rows::kRows)>;

template <std::size_t... I>
std::vector<Operation> all_operations(std::index_sequence<I...>, Generation& generation) {
  return {Operation{
      std::string(std::get<I>(operation_rows::kRows).name),
      generated_block(std::get<I>(operation_rows::kRows), generation),
      session_brief(
          std::remove_cvref_t<decltype(std::get<I>(operation_rows::kRows))>::lock,
          SessionRecord<typename std::remove_cvref_t<decltype(std::get<I>(operation_rows::kRows))>::RecordType>),
      save_brief(std::get<I>(operation_rows::kRows).save)}...};
}

// Every operation's block; `complaints` gets the faults of the forms table.
std::vector<Operation> all_operations(std::vector<std::string>& complaints) {
  Generation generation;
  std::vector<Operation> operations = all_operations(std::make_index_sequence<std::tuple_size_v<Rows>>(), generation);
  for (const Form& form : kForms) {
    if (!generation.linked.contains(&form)) {
      generation.complaints.push_back("kForms names the member `" + std::string(form.member) + "` of " +
                                      std::string(form.operation) + ", which has none");
    }
  }
  complaints = std::move(generation.complaints);
  return operations;
}

// ---- the page ----

struct Block {
  std::string name;
  std::size_t start = 0;  // the index of the start marker's line
  std::size_t end = 0;    // the index of the end marker's line
};

// The blocks of the page, or a complaint about its markers.
std::optional<std::vector<Block>> find_blocks(const std::vector<ScriptLine>& lines) {
  std::vector<Block> blocks;
  std::optional<Block> open;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i].text;
    if (line.starts_with(kBlockStart) && line.ends_with(kBlockStartEnd)) {
      if (open) {
        std::cerr << "line " << i + 1 << ": the block of " << open->name << " has no end marker\n";
        return std::nullopt;
      }
      const std::string_view name =
          line.substr(kBlockStart.size(), line.size() - kBlockStart.size() - kBlockStartEnd.size());
      open = Block{std::string(name), i, 0};
    } else if (line == kBlockEnd) {
      if (!open) {
        std::cerr << "line " << i + 1 << ": an end marker without a block\n";
        return std::nullopt;
      }
      open->end = i;
      blocks.push_back(*open);
      open.reset();
    }
  }
  if (open) {
    std::cerr << "the block of " << open->name << " has no end marker\n";
    return std::nullopt;
  }
  return blocks;
}

// Whether the page's blocks stand for the operations of the table, each once,
// in the table's order.
bool blocks_match(const std::vector<Block>& blocks, const std::vector<Operation>& operations) {
  bool sound = true;
  std::set<std::string> seen;
  std::vector<std::size_t> order;
  for (const Block& block : blocks) {
    const auto it =
        std::find_if(operations.begin(), operations.end(), [&](const Operation& op) { return op.name == block.name; });
    if (it == operations.end()) {
      std::cerr << "line " << block.start + 1 << ": " << block.name << " is not an operation\n";
      sound = false;
    } else if (!seen.insert(block.name).second) {
      std::cerr << "line " << block.start + 1 << ": " << block.name << " has a second block\n";
      sound = false;
    } else {
      order.push_back(static_cast<std::size_t>(it - operations.begin()));
    }
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i] < order[i - 1]) {
      std::cerr << operations[order[i]].name << " stands after " << operations[order[i - 1]].name
                << "; the page keeps the order of system.info\n";
      sound = false;
    }
  }
  for (const Operation& op : operations) {
    if (!seen.contains(op.name)) {
      std::cerr << op.name << " has no generated block; put its two marker lines in its section\n";
      sound = false;
    }
  }
  return sound;
}

// The lines of a section after its heading that stand outside the page's
// fenced blocks.
std::span<const ScriptLine> section_prose(const MarkdownPage& page, const Section& section) {
  const auto begin = std::upper_bound(page.prose.begin(), page.prose.end(), section.first,
                                      [](std::size_t line, const ScriptLine& l) { return line < l.number; });
  const auto end = std::lower_bound(begin, page.prose.end(), section.end,
                                    [](const ScriptLine& l, std::size_t line) { return l.number < line; });
  return {begin, end};
}

// The first sentence of the section's first paragraph (its lines joined by
// spaces): up to the first full stop outside a code span that ends the
// paragraph or stands before a space.
std::optional<std::string> first_sentence(std::span<const ScriptLine> section) {
  std::size_t i = 0;
  while (i < section.size() && section[i].text.empty()) ++i;
  if (i == section.size() || section[i].text.starts_with(kBlockStart)) return std::nullopt;
  std::string paragraph(section[i].text);
  for (++i; i < section.size() && section[i].number == section[i - 1].number + 1 && !section[i].text.empty() &&
            !section[i].text.starts_with(kBlockStart);
       ++i) {
    paragraph += ' ';
    paragraph += section[i].text;
  }
  bool code = false;
  for (std::size_t at = 0; at < paragraph.size(); ++at) {
    if (paragraph[at] == '`') code = !code;
    if (!code && paragraph[at] == '.' && (at + 1 == paragraph.size() || paragraph[at + 1] == ' ')) {
      return paragraph.substr(0, at + 1);
    }
  }
  return paragraph;
}

// The index block's lines, or nothing when an operation's section or its
// first sentence is missing (said on standard error).
std::optional<std::vector<std::string>> index_block(const MarkdownPage& page,
                                                    const std::vector<Operation>& operations) {
  std::vector<std::string> block{"| operation | what it does | session | hands out the file |", "|---|---|---|---|"};
  bool complete = true;
  for (const Operation& op : operations) {
    const std::optional<Section> section = operation_section(page, op.name);
    if (!section) {
      complete = false;
      continue;
    }
    const std::optional<std::string> sentence = first_sentence(section_prose(page, *section));
    if (!sentence) {
      std::cerr << op.name << ": its section holds no sentence before its block, for the index\n";
      complete = false;
      continue;
    }
    std::string cell;
    for (const char c : *sentence) {
      if (c == '|') cell.push_back('\\');
      cell.push_back(c);
    }
    block.push_back("| [`" + op.name + "`](#" + section->anchor + ") | " + cell + " | " + op.session + " | " + op.save +
                    " |");
  }
  if (!complete) return std::nullopt;
  return block;
}

// The cells of a table row ("| a | b |"), trimmed; a "\|" stays in its cell.
std::vector<std::string_view> table_cells(std::string_view row) {
  std::vector<std::string_view> cells;
  if (!row.starts_with('|') || !row.ends_with('|') || row.size() < 2) return cells;
  row = row.substr(1, row.size() - 2);
  std::size_t start = 0;
  for (std::size_t at = 0; at <= row.size(); ++at) {
    if (at < row.size() && (row[at] != '|' || (at > 0 && row[at - 1] == '\\'))) continue;
    std::string_view cell = row.substr(start, at - start);
    while (!cell.empty() && cell.front() == ' ') cell.remove_prefix(1);
    while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
    cells.push_back(cell);
    start = at + 1;
  }
  return cells;
}

// The faults of the page's error tables (outside its fenced blocks): a row
// must name a code of the catalogue and, beside it, one of that code's
// messages; a row that names no code names no message.
std::vector<ScriptFault> error_table_faults(const MarkdownPage& page) {
  std::vector<ScriptFault> faults;
  const std::vector<ScriptLine>& prose = page.prose;
  for (std::size_t i = 0; i < prose.size(); ++i) {
    const std::vector<std::string_view> header = table_cells(prose[i].text);
    if (header.size() < 2 || header[0] != "code" || header[1] != "message") continue;
    // The rows after the header and its separator line, up to the first line
    // that is no row or does not follow the one before it.
    for (i += 2; i < prose.size() && prose[i].text.starts_with('|') && prose[i].number == prose[i - 1].number + 1;
         ++i) {
      const ScriptLine& line = prose[i];
      const std::vector<std::string_view> cells = table_cells(line.text);
      if (cells.size() != header.size()) {
        faults.push_back({line.number, "an error table's row of " + std::to_string(cells.size()) +
                                           " cells, where the header has " + std::to_string(header.size())});
        continue;
      }
      const std::string_view code = cells[0];
      const std::string_view message = cells[1];
      const bool names_code = code.size() > 2 && code.front() == '`' && code.back() == '`' &&
                              code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_", 1) == code.size() - 1;
      if (!names_code) {
        if (code.empty()) faults.push_back({line.number, "an error table's row without a code"});
        if (!message.empty()) {
          faults.push_back({line.number, "the message \"" + std::string(message) + "\" stands beside no code"});
        }
        continue;
      }
      const std::string_view bare = code.substr(1, code.size() - 2);
      const auto of_code = [&](const ApiError& e) { return e.code == bare; };
      if (std::none_of(std::begin(api_errors::kCatalogue), std::end(api_errors::kCatalogue), of_code)) {
        faults.push_back({line.number, "the code " + std::string(code) + " is not in the error catalogue"});
      } else if (message.empty()) {
        faults.push_back({line.number, "the row of " + std::string(code) +
                                           " gives no message: write the one it answers (a row for each, when "
                                           "it answers several)"});
      } else if (std::none_of(std::begin(api_errors::kCatalogue), std::end(api_errors::kCatalogue),
                              [&](const ApiError& e) { return e.code == bare && e.message == message; })) {
        faults.push_back({line.number, "the message \"" + std::string(message) + "\" is not one of " +
                                           std::string(code) + "'s in the error catalogue"});
      }
    }
    --i;
  }
  return faults;
}

// Whether each operation's section holds its **Errors** paragraph: an error
// table, or none beyond the common ones.
bool errors_paragraphs_found(const MarkdownPage& page, const std::vector<Operation>& operations) {
  constexpr std::string_view kErrors = "**Errors**:";
  constexpr std::string_view kNone = "**Errors**: none beyond the common ones";
  constexpr std::string_view kHeader = "| code | message | when |";
  bool found = true;
  for (const Operation& op : operations) {
    const std::optional<Section> section = operation_section(page, op.name);
    if (!section) {
      found = false;
      continue;
    }
    const std::span<const ScriptLine> own = section_prose(page, *section);
    bool has = false;
    for (std::size_t i = 0; i < own.size() && !has; ++i) {
      const std::string_view text = own[i].text;
      has = text.starts_with(kNone) ||
            (text == kErrors && i + 2 < own.size() && own[i + 1].text.empty() && own[i + 2].text == kHeader);
    }
    if (!has) {
      std::cerr << op.name << ": its section holds no \"" << kErrors << "\" paragraph with a table headed \"" << kHeader
                << "\" or the words \"none beyond the common ones\"\n";
      found = false;
    }
  }
  return found;
}

// Whether each operation's section stands on the page, headed "## `NAME`",
// with the operation's block inside it and its **Errors** paragraph, every
// link names a heading of its page, and every error table names errors of the
// catalogue. Each fault is said on standard error.
bool sections_links_and_errors_sound(const std::filesystem::path& path, const MarkdownPage& page,
                                     const std::vector<Block>& blocks, const std::vector<Operation>& operations) {
  std::vector<ScriptFault> faults = anchor_link_faults(path, page);
  std::vector<ScriptFault> tables = error_table_faults(page);
  faults.insert(faults.end(), tables.begin(), tables.end());
  bool sound = true;
  for (const Block& block : blocks) {
    const std::optional<Section> section = operation_section(page, block.name);
    const std::size_t line = block.start + 1;
    if (section && (line < section->first || line >= section->end)) {
      faults.push_back({line, "the block of " + block.name + " stands outside its section, which starts on line " +
                                  std::to_string(section->first)});
    }
    sound = sound && section;
  }
  const bool errors = errors_paragraphs_found(page, operations);
  return tell_faults(std::move(faults)) && sound && errors;
}

// The rewrite and the check.
int write_blocks(bool check, const std::filesystem::path& path) {
  std::vector<std::string> complaints;
  const std::vector<Operation> operations = all_operations(complaints);
  for (const std::string& complaint : complaints) std::cerr << complaint << "\n";
  if (!complaints.empty()) return 1;

  const std::optional<SecureString> text = read_text_file(path);
  if (!text) return 1;
  const std::vector<ScriptLine> lines = split_script_lines(text->view());
  std::optional<std::vector<Block>> blocks = find_blocks(lines);
  if (!blocks) return 1;
  const MarkdownPage page = read_markdown_page(lines);
  // The index block apart from the operations' blocks: once, before them.
  const auto index_at =
      std::find_if(blocks->begin(), blocks->end(), [](const Block& b) { return b.name == kIndexBlock; });
  std::optional<Block> index;
  if (index_at != blocks->end()) {
    index = *index_at;
    blocks->erase(index_at);
  }
  bool placed = true;
  if (!index) {
    std::cerr << "the page has no index block; put its two marker lines (generated: " << kIndexBlock
              << ") before the first operation's section\n";
    placed = false;
  } else if (std::any_of(blocks->begin(), blocks->end(), [](const Block& b) { return b.name == kIndexBlock; })) {
    std::cerr << "the page has a second index block\n";
    placed = false;
  } else if (const std::optional<Section> first =
                 operations.empty() ? std::nullopt : operation_section(page, operations.front().name);
             first && index->end + 1 > first->first) {
    std::cerr << "line " << index->start + 1 << ": the index stands after the section of " << operations.front().name
              << "\n";
    placed = false;
  }
  if (!blocks_match(*blocks, operations) || !placed) {
    std::cerr << path.string() << ": the generated blocks cannot be matched to the operations\n";
    return 1;
  }
  const std::optional<std::vector<std::string>> index_lines = index_block(page, operations);
  if (!index_lines) return 1;

  // Every block with the lines the table gives it, in the page's order.
  std::vector<std::pair<Block, const std::vector<std::string>*>> all;
  all.emplace_back(*index, &*index_lines);
  for (std::size_t i = 0; i < blocks->size(); ++i) all.emplace_back((*blocks)[i], &operations[i].block);

  // The page with every block as the table gives it.
  SecureString wanted;
  std::vector<std::string> behind;
  std::size_t next = 0;
  const auto copy_to = [&](std::size_t end) {
    for (; next < end; ++next) {
      wanted.append(lines[next].text);
      wanted.push_back('\n');
    }
  };
  for (const auto& [block, wanted_lines] : all) {
    const std::vector<std::string>& lines_wanted = *wanted_lines;
    copy_to(block.start + 1);
    const bool same = block.end - block.start - 1 == lines_wanted.size() &&
                      std::equal(lines_wanted.begin(), lines_wanted.end(),
                                 lines.begin() + static_cast<std::ptrdiff_t>(block.start + 1),
                                 [](const std::string& a, const ScriptLine& b) { return a == b.text; });
    if (!same) behind.push_back(block.name);
    for (const std::string& line : lines_wanted) {
      wanted.append(line);
      wanted.push_back('\n');
    }
    next = block.end;
  }
  copy_to(lines.size());

  if (check) {
    const bool sound = sections_links_and_errors_sound(path, page, *blocks, operations);
    for (const std::string& name : behind) std::cerr << name << ": the generated block differs from the table\n";
    if (!behind.empty()) {
      std::cerr << path.string() << " is behind the operation table; run tolvane_operations_reference " << path.string()
                << " (git diff then shows the change)\n";
    }
    return behind.empty() && sound ? 0 : 1;
  }
  if (wanted.view() == text->view()) return 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(wanted.data(), static_cast<std::streamsize>(wanted.size()));
  if (!out.flush()) {
    std::cerr << path.string() << ": cannot be written\n";
    return 1;
  }
  std::cout << path.string() << ": " << behind.size() << " block" << (behind.size() == 1 ? "" : "s") << " rewritten\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 1 && !args[0].starts_with("--")) return write_blocks(false, args[0]);
  if (args.size() == 2 && args[0] == "--check") return write_blocks(true, args[1]);
  if (args.size() == 2 && args[0] == "--examples") {
    const std::vector<std::string> names = std::apply(
        [](const auto&... row) { return std::vector<std::string>{std::string(row.name)...}; }, operation_rows::kRows);
    return run_page_examples(args[1], names);
  }
  if (args.size() == 2 && args[0] == "--examples-forms") return run_page_examples(args[1], {});
  std::cerr << "usage: tolvane_operations_reference [--check | --examples | --examples-forms] PAGE\n";
  return 2;
}
