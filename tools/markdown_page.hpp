#pragma once
// What the tools read of a Markdown page (docs/operations.md,
// docs/documents.md): its fenced blocks, its headings and the anchors that
// links reach them by, and its links to anchors.
//
// A fence is a line of three or more backticks or tildes, indented by any
// number of spaces or tabs (a block inside a list item is indented), and an info
// string after them; a backtick fence's info string holds no backtick (a line
// that opens with a code span is prose). The block runs to the next line of
// at least as many of the same character and nothing else, and its lines lose
// the opening fence's indentation. The first word of the info string, in any
// letter case, names the block's kind.
//
// A heading is a line outside the blocks of one to six "#" and its text after
// a space. Its anchor is its text in lower case with each space a hyphen and
// every ASCII character but letters, digits, "-" and "_" left out, so
// "## `sync.review`" is #syncreview; a second heading of the same anchor gets
// "-1" after it, a third "-2".

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/request_script.hpp"

namespace tolvane::tools {

enum class BlockKind { other, json, jsonl, csv };

struct FencedBlock {
  BlockKind kind = BlockKind::other;
  // A json or csv block marked as what a refused request sends
  // ("json refused", "csv refused").
  bool refused = false;
  std::size_t line = 0;  // the opening fence's
  std::vector<ScriptLine> lines;
};

struct Heading {
  std::size_t line = 0;
  std::size_t level = 0;
  std::string_view text;
  std::string anchor;
};

struct MarkdownPage {
  std::vector<FencedBlock> blocks;
  std::vector<Heading> headings;
  std::vector<ScriptLine> prose;  // the lines outside the blocks and their fences
  // A json, jsonl or csv fence of another form than "json", "jsonl", "csv",
  // "json refused" or "csv refused", or inside a block quote; a block left
  // open; a line of a block that stands left of its fence (which ends the
  // list item that holds it); the first line that reads as a request ("> {",
  // indented or not) of a block that is neither json nor jsonl (a csv block,
  // or one fenced "text", "sh" or bare), whose requests would not be sent.
  std::vector<ScriptFault> faults;
};

MarkdownPage read_markdown_page(const std::vector<ScriptLine>& lines);

// The lines of the section a heading of `level` and `text` opens: from its
// line up to the next heading of its level or a higher one (`end`, past the
// last line when there is none), and the anchor a link reaches it by.
// Nothing when the page has no such heading.
struct Section {
  std::size_t first = 0;
  std::size_t end = 0;
  std::string anchor;
};
std::optional<Section> find_section(const MarkdownPage& page, std::size_t level, std::string_view text);

// The links of the page to anchors, "[words](#anchor)", "[words](PAGE.md#anchor)"
// or a reference definition "[label]: #anchor", that name no heading of the
// page they lead to; `path` is the page's, which other pages are beside.
// Links in code spans are code, not links.
std::vector<ScriptFault> anchor_link_faults(const std::filesystem::path& path, const MarkdownPage& page);

}  // namespace tolvane::tools
