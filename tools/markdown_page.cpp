#include "tools/markdown_page.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <span>
#include <tuple>
#include <utility>

#include "support/secure_memory.hpp"

namespace tolvane::tools {

namespace {

constexpr std::string_view kIndent = " \t";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return out;
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A fence line: its indentation, its character and how many of it, and the
// info string after them.
struct Fence {
  std::size_t indent = 0;
  char mark = 0;
  std::size_t length = 0;
  std::string_view info;
};

std::optional<Fence> fence_of(std::string_view line) {
  Fence fence;
  fence.indent = std::min(line.find_first_not_of(kIndent), line.size());
  line.remove_prefix(fence.indent);
  if (line.empty() || (line[0] != '`' && line[0] != '~')) return std::nullopt;
  fence.mark = line[0];
  fence.length = std::min(line.find_first_not_of(fence.mark), line.size());
  if (fence.length < 3) return std::nullopt;
  fence.info = trimmed(line.substr(fence.length));
  if (fence.mark == '`' && fence.info.find('`') != std::string_view::npos) return std::nullopt;
  return fence;
}

// The kind and refusal mark of a block from its info string, or nothing for
// a json, jsonl or csv fence of a form the tools do not read.
std::optional<FencedBlock> block_of(std::string_view info) {
  const std::string words = lower(info);
  const std::string_view first = std::string_view(words).substr(0, words.find(' '));
  const std::string_view rest = trimmed(std::string_view(words).substr(first.size()));
  FencedBlock block;
  if (first == "json") block.kind = BlockKind::json;
  if (first == "jsonl") block.kind = BlockKind::jsonl;
  if (first == "csv") block.kind = BlockKind::csv;
  if (block.kind == BlockKind::other || rest.empty()) return block;
  if (rest != "refused" || block.kind == BlockKind::jsonl) return std::nullopt;
  block.refused = true;
  return block;
}

// Whether a line outside the blocks opens a json, jsonl or csv block inside a
// block quote ("> ```json").
bool quoted_fence(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(kIndent), line.size()));
  if (!line.starts_with('>')) return false;
  while (line.starts_with('>')) {
    line.remove_prefix(1);
    line.remove_prefix(std::min(line.find_first_not_of(kIndent), line.size()));
  }
  const std::optional<Fence> fence = fence_of(line);
  if (!fence) return false;
  const std::optional<FencedBlock> block = block_of(fence->info);
  return !block || block->kind != BlockKind::other;
}

// Whether a line of a block reads as one of the examples' requests ("> {").
bool reads_as_request(std::string_view line) {
  line.remove_prefix(std::min(line.find_first_not_of(kIndent), line.size()));
  return line.starts_with("> {");
}

// The fault of a block of another kind than json or jsonl, opened by `fence`
// on line `fence_line`, whose line `line` reads as a request: the examples
// send no request from it.
ScriptFault request_outside_jsonl(std::size_t line, const Fence& fence, std::size_t fence_line) {
  const std::string opened =
      fence.info.empty() ? std::string("a bare fence") : "the fence \"" + std::string(fence.info) + "\"";
  return {line, "a line that reads as a request (\"> {\") in a block opened by " + opened + " on line " +
                    std::to_string(fence_line) +
                    ", which the examples do not send: a page's requests go in a jsonl block"};
}

std::string anchor_of(std::string_view text) {
  std::string anchor;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      anchor.push_back('-');
    } else if (std::isalnum(byte) != 0 || c == '-' || c == '_' || byte >= 0x80) {
      anchor.push_back(static_cast<char>(std::tolower(byte)));
    }
  }
  return anchor;
}

// The heading a line outside the blocks is, if any.
std::optional<Heading> heading_of(const ScriptLine& line) {
  std::string_view text = line.text;
  const std::size_t indent = std::min(text.find_first_not_of(' '), text.size());
  if (indent > 3) return std::nullopt;
  text.remove_prefix(indent);
  const std::size_t level = std::min(text.find_first_not_of('#'), text.size());
  if (level == 0 || level > 6 || (level < text.size() && text[level] != ' ')) return std::nullopt;
  text = trimmed(text.substr(level));
  // A closing run of "#" after a space is not part of the text.
  if (const std::size_t last = text.find_last_not_of('#'); last == std::string_view::npos) {
    text = {};
  } else if (last + 1 < text.size() && text[last] == ' ') {
    text = trimmed(text.substr(0, last));
  }
  return Heading{line.number, level, text, {}};
}

// A link's target as a paragraph's lines give it.
struct LinkTarget {
  std::size_t line = 0;
  std::string_view target;
};

// The length of the run of backticks at `at` of `text`.
std::size_t backtick_run(std::string_view text, std::size_t at) {
  return std::min(text.find_first_not_of('`', at), text.size()) - at;
}

// Where a code span opened by `ticks` backticks ends, searching from `at` of
// the line `index` on: the line and the place after its closing run of as
// many backticks; nothing when the paragraph holds none (the opening run is
// then text).
std::optional<std::pair<std::size_t, std::size_t>> code_span_end(std::span<const ScriptLine> lines, std::size_t index,
                                                                 std::size_t at, std::size_t ticks) {
  for (; index < lines.size(); ++index, at = 0) {
    const std::string_view text = lines[index].text;
    while ((at = text.find('`', at)) != std::string_view::npos) {
      const std::size_t run = backtick_run(text, at);
      at += run;
      if (run == ticks) return std::pair(index, at);
    }
  }
  return std::nullopt;
}

// The targets of the links of a paragraph outside its code spans: the text
// inside "](...)" up to a space, and a reference definition's.
void link_targets(std::span<const ScriptLine> lines, std::vector<LinkTarget>& out) {
  std::size_t index = 0;
  std::size_t at = 0;
  while (index < lines.size()) {
    const std::string_view text = lines[index].text;
    if (at == 0 && text.starts_with('[') && text.find("]:") != std::string_view::npos &&
        text.find("]:") == text.find(']')) {
      const std::string_view target = trimmed(text.substr(text.find("]:") + 2));
      out.push_back({lines[index].number, target.substr(0, target.find(' '))});
      ++index;
      continue;
    }
    if (at >= text.size()) {
      ++index;
      at = 0;
    } else if (text[at] == '`') {
      const std::size_t run = backtick_run(text, at);
      if (const auto end = code_span_end(lines, index, at + run, run)) {
        std::tie(index, at) = *end;
      } else {
        at += run;
      }
    } else if (text.substr(at).starts_with("](")) {
      const std::size_t start = at + 2;
      at = std::min(text.find(')', start), text.size());
      std::string_view target = trimmed(text.substr(start, at - start));
      target = target.substr(0, target.find(' '));
      if (target.starts_with('<') && target.ends_with('>')) target = target.substr(1, target.size() - 2);
      out.push_back({lines[index].number, target});
    } else {
      ++at;
    }
  }
}

std::set<std::string> anchors_of(const MarkdownPage& page) {
  std::set<std::string> anchors;
  for (const Heading& heading : page.headings) anchors.insert(heading.anchor);
  return anchors;
}

}  // namespace

MarkdownPage read_markdown_page(const std::vector<ScriptLine>& lines) {
  MarkdownPage page;
  std::optional<Fence> open;
  // Whether the open block is one whose lines are not sent, with no line
  // that reads as a request found in it yet.
  bool unsent_lines = false;
  std::map<std::string, std::size_t> anchors_seen;
  for (const ScriptLine& line : lines) {
    const std::optional<Fence> fence = fence_of(line.text);
    if (open) {
      if (fence && fence->mark == open->mark && fence->length >= open->length && fence->info.empty()) {
        open.reset();
        continue;
      }
      if (unsent_lines && reads_as_request(line.text)) {
        page.faults.push_back(request_outside_jsonl(line.number, *open, page.blocks.back().line));
        unsent_lines = false;
      }
      if (line.text.find_first_not_of(kIndent) < open->indent) {
        page.faults.push_back({line.number,
                               "a line of the block standing left of its fence, which ends the block "
                               "there for a reader of the page"});
        page.blocks.back().lines.push_back({line.number, trimmed(line.text)});
      } else {
        page.blocks.back().lines.push_back({line.number, line.text.substr(std::min(open->indent, line.text.size()))});
      }
    } else if (fence) {
      open = fence;
      std::optional<FencedBlock> block = block_of(fence->info);
      unsent_lines = block && block->kind != BlockKind::json && block->kind != BlockKind::jsonl;
      if (!block) {
        page.faults.push_back(
            {line.number, "a fence that reads \"" + std::string(fence->info) +
                              "\", which the examples do not read: json, jsonl and csv blocks are marked json, "
                              "jsonl or csv, and a json or csv block that only a refused request sends json "
                              "refused or csv refused"});
        block.emplace();
      }
      block->line = line.number;
      page.blocks.push_back(std::move(*block));
    } else {
      if (quoted_fence(line.text)) {
        page.faults.push_back(
            {line.number, "a json, jsonl or csv block in a block quote, which the examples do not read"});
      }
      page.prose.push_back(line);
      if (std::optional<Heading> heading = heading_of(line)) {
        const std::string anchor = anchor_of(heading->text);
        const std::size_t seen = anchors_seen[anchor]++;
        heading->anchor = seen == 0 ? anchor : anchor + "-" + std::to_string(seen);
        page.headings.push_back(std::move(*heading));
      }
    }
  }
  if (open) page.faults.push_back({page.blocks.back().line, "a fenced block without its closing fence"});
  return page;
}

std::optional<Section> find_section(const MarkdownPage& page, std::size_t level, std::string_view text) {
  const auto heading = std::find_if(page.headings.begin(), page.headings.end(),
                                    [&](const Heading& h) { return h.level == level && h.text == text; });
  if (heading == page.headings.end()) return std::nullopt;
  const auto next = std::find_if(heading + 1, page.headings.end(), [&](const Heading& h) { return h.level <= level; });
  return Section{heading->line, next == page.headings.end() ? static_cast<std::size_t>(-1) : next->line,
                 heading->anchor};
}

std::vector<ScriptFault> anchor_link_faults(const std::filesystem::path& path, const MarkdownPage& page) {
  std::vector<ScriptFault> faults;
  // The anchors of each page linked to, by its name in the links; nothing for
  // a page that cannot be read.
  std::map<std::string, std::optional<std::set<std::string>>, std::less<>> pages;
  pages.emplace("", anchors_of(page));
  // The paragraphs: runs of lines outside the blocks, ended by a blank line,
  // a heading or a block.
  std::vector<LinkTarget> targets;
  std::size_t first = 0;
  for (std::size_t i = 1; i <= page.prose.size(); ++i) {
    const bool ends = i == page.prose.size() || trimmed(page.prose[i].text).empty() ||
                      page.prose[i].number != page.prose[i - 1].number + 1 || heading_of(page.prose[i]) ||
                      heading_of(page.prose[i - 1]);
    if (!ends) continue;
    link_targets(std::span(page.prose).subspan(first, i - first), targets);
    first = i;
  }
  for (const auto& [line, target] : targets) {
    const std::size_t hash = target.find('#');
    if (hash == std::string_view::npos) continue;
    const std::string_view file = target.substr(0, hash);
    if (!file.empty() && (!file.ends_with(".md") || file.find(':') != std::string_view::npos)) continue;
    auto known = pages.find(file);
    if (known == pages.end()) {
      std::optional<std::set<std::string>> anchors;
      if (const std::optional<SecureString> text = read_text_file(path.parent_path() / file)) {
        anchors = anchors_of(read_markdown_page(split_script_lines(text->view())));
      }
      known = pages.emplace(std::string(file), std::move(anchors)).first;
    }
    const std::string anchor(target.substr(hash + 1));
    if (!known->second) {
      faults.push_back({line, "the link to " + std::string(target) + " leads to a page that cannot be read"});
    } else if (!known->second->contains(anchor)) {
      faults.push_back({line, "the link to " + std::string(target) + " names no heading of " +
                                  (file.empty() ? std::string("this page") : std::string(file))});
    }
  }
  return faults;
}

}  // namespace tolvane::tools
