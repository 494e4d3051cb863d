// The URL parser against Node's URL (Debian's nodejs) on the conformance
// inputs and a generated corpus. Every disagreement must be one the
// conformance data decides for this parser, or fall in a named class where
// Node departs from UTS #46.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/outside_tool.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/text.hpp"
#include "support/url/url.hpp"
#include "url/url_corpus.hpp"
#include "url/url_test_data.hpp"

namespace tolvane {
namespace {

using test::text_member;

// What either parser makes of one input: its parts, and the text after the
// five setters with an empty value.
struct Reading {
  bool ok = false;
  test::UrlParts parts;
  std::string cleared;
  bool operator==(const Reading&) const = default;
};

Reading ours(std::string_view input) {
  Reading r;
  auto url = url_parse(input);
  if (!url) return r;
  r.ok = true;
  r.parts = test::parts_of(*url);
  url_set_username_empty(*url);
  url_set_password_none(*url);
  url_set_path_empty(*url);
  url_set_query_none(*url);
  url_set_fragment_none(*url);
  r.cleared = url->href();
  return r;
}

Reading node_reading(const JsonValue& line) {
  Reading r;
  if (!line.is_object()) return r;
  r.ok = true;
  r.parts = test::parts_from_json(line);
  r.cleared = text_member(line, "cleared");
  return r;
}

std::string show(const Reading& r) { return r.ok ? test::describe(r.parts) + " | cleared " + r.cleared : "failure"; }

// The host part of an input as written: after the scheme and any slashes, up
// to the next delimiter.
std::string written_host(std::string_view text) {
  std::string input(text);
  std::erase_if(input, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  std::string_view rest = std::string_view(input).substr(input.find(':') + 1);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of("/\\")));
  rest = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

// Where Node's URL (its own IDNA code) departs from UTS #46 as this parser
// applies it, or "" when the disagreement has no such explanation.
std::string node_departure(std::string_view input, const Reading& mine, const Reading& node) {
  const std::string host = written_host(input);
  bool right_to_left = false, joiner = false;
  std::size_t at = 0;
  while (at < host.size()) {
    const auto c = next_code_point(host, at);
    if (!c) break;
    right_to_left = right_to_left || (*c >= 0x0590 && *c <= 0x08FF);
    joiner = joiner || *c == 0x200C || *c == 0x200D;
  }
  if (!mine.ok && node.ok && right_to_left) return "bidi rule: Node accepts a label that CheckBidi refuses";
  if (!mine.ok && node.ok && joiner) return "joiners: Node accepts a joiner that CheckJoiners refuses";
  if (mine.ok && !node.ok && host.find("xn--") != std::string::npos) {
    return "ASCII xn-- label: Node validates an ASCII label that the URL rules leave as written";
  }
  return "";
}

TEST(UrlDifferential, AgreesWithNodeOrTheDisagreementIsExplained) {
  ASSERT_TRUE(test::tool_available("/usr/bin/node")) << "Node (Debian's nodejs) is not installed: run scripts/setup.sh";
  std::vector<std::string> inputs;
  std::set<std::string> conformance_inputs;
  const JsonValue data = test::load_wpt_url("urltestdata.json");
  for (const JsonValue& test : *data.as_array()) {
    if (!test.is_object() || !test.find("base") || !test.find("base")->is_null()) continue;
    const std::string input = text_member(test, "input");
    if (!is_valid_utf8(input)) continue;
    inputs.push_back(input);
    conformance_inputs.insert(input);
  }
  for (std::string& input : test::generated_url_corpus(20000, 0x5EED)) inputs.push_back(std::move(input));

  // Named by the process, so that runs at the same time keep apart.
  const std::string base = testing::TempDir() + "tolvane-url-node-" + std::to_string(::getpid());
  const std::string in_path = base + "-in.txt";
  const std::string out_path = base + "-out.txt";
  struct RemovedAfterwards {
    std::vector<std::string> paths;
    ~RemovedAfterwards() {
      for (const std::string& path : paths) std::remove(path.c_str());
    }
  } removed_afterwards{{in_path, out_path}};
  {
    std::ofstream file(in_path, std::ios::binary);
    for (const std::string& input : inputs) {
      SecureString line;
      write_json(JsonValue(std::string_view(input)), line);
      file << line.view() << '\n';
    }
  }
  const std::string script = std::string(TOLVANE_SOURCE_DIR) + "/tests/url/node_url.js";
  ASSERT_TRUE(test::run_tool("/usr/bin/node " + script + " " + in_path + " " + out_path));
  std::ifstream results(out_path, std::ios::binary);
  std::map<std::string, std::size_t> classes;
  std::size_t compared = 0;
  std::string line;
  for (const std::string& input : inputs) {
    ASSERT_TRUE(std::getline(results, line)) << "Node answered fewer lines than it was given";
    auto parsed = parse_json_value(line);
    ASSERT_TRUE(parsed.ok()) << line;
    const Reading node = node_reading(*parsed);
    const Reading mine = ours(input);
    ++compared;
    if (mine == node) continue;
    std::string why = conformance_inputs.count(input) ? "decided by the conformance data" : "";
    if (why.empty()) why = node_departure(input, mine, node);
    if (why.empty()) {
      ADD_FAILURE() << "input: " << input << "\n ours: " << show(mine) << "\n node: " << show(node);
      continue;
    }
    ++classes[why];
  }
  EXPECT_EQ(compared, inputs.size());
  for (const auto& [why, count] : classes) std::printf("node differs (%s): %zu\n", why.c_str(), count);
}

}  // namespace
}  // namespace tolvane
