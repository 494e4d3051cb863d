// The path setter: the conformance cases of the pathname setter, and Node's
// URL pathname setter on every pairing of a varied set of URLs and paths.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/url/url.hpp"
#include "url/node_script.hpp"
#include "url/url_test_data.hpp"

namespace tolvane {
namespace {

using test::text_member;

std::string href_after(std::string_view url_text, std::string_view path) {
  auto url = url_parse(url_text);
  if (!url) return "failure";
  url_set_path(*url, path);
  return std::string(url->href());
}

// Where Node 20's setter departs from the conformance data, or "" when the
// disagreement has no such explanation.
std::string node_departure(const std::string& ours, const std::string& theirs, std::string_view path) {
  const auto url = url_parse(ours);
  if (!url) return "";
  // The path percent-encode set gained '^' (the pathname setter cases write
  // it %5E); Node keeps it.
  std::string encoded = theirs;
  for (std::size_t at = 0; (at = encoded.find('^', at)) != std::string::npos;) encoded.replace(at, 1, "%5E");
  if (encoded == ours) return "'^' in a path: the conformance data encodes it";
  // ".." that empties the path of a non-special URL leaves one empty segment
  // ("foo://path/to" <- "/.." gives "foo://path/"); Node leaves none.
  const std::size_t path_end = url->href().size() - (url->query() ? url->query()->size() + 1 : 0) -
                               (url->fragment() ? url->fragment()->size() + 1 : 0);
  if (!url->special() && url->path() == "/" && path.ends_with("..") &&
      ours.substr(0, path_end - 1) + ours.substr(path_end) == theirs) {
    return "'..' emptying a non-special path: the conformance data keeps one empty segment";
  }
  // A URL without a host whose new path starts with an empty segment: Node
  // drops its query and fragment.
  if (url->host_kind() == UrlHostKind::None && path.starts_with("//") && ours.starts_with(theirs) &&
      (ours[theirs.size()] == '?' || ours[theirs.size()] == '#')) {
    return "hostless URL given a path of an empty first segment: Node drops the query";
  }
  return "";
}

TEST(UrlPathSetter, ConformanceCases) {
  const JsonValue data = test::load_wpt_url("setters_tests.json");
  const JsonValue* tests = data.find("pathname");
  ASSERT_TRUE(tests != nullptr && tests->is_array());
  std::size_t cases = 0;
  for (const JsonValue& test : *tests->as_array()) {
    if (!test.is_object()) continue;
    const std::string href = text_member(test, "href");
    const std::string value = text_member(test, "new_value");
    auto url = url_parse(href);
    ASSERT_TRUE(url) << href;
    url_set_path(*url, value);
    const JsonValue& expected = *test.find("expected");
    EXPECT_EQ(url->href(), text_member(expected, "href")) << href << " <- " << value;
    if (expected.find("pathname")) {
      EXPECT_EQ(url->path(), text_member(expected, "pathname")) << href << " <- " << value;
    }
    // The text the setter leaves reads back as the same URL.
    const auto again = url_parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(test::describe(test::parts_of(*again)), test::describe(test::parts_of(*url)));
    ++cases;
  }
  EXPECT_EQ(cases, 33u);
}

TEST(UrlPathSetter, OpaquePathStaysAsItIs) {
  EXPECT_EQ(href_after("mailto:a/", "a"), "mailto:a/");
  EXPECT_EQ(href_after("mailto:a/?q#f", ""), "mailto:a/?q#f");
  // Not UTF-8: nothing changes.
  EXPECT_EQ(href_after("https://h/x", "\xFF"), "https://h/x");
}

TEST(UrlPathSetter, AgreesWithNode) {
  const char* const urls[] = {"https://example.com/login/?q=1#top",
                              "https://user:pw@EXAMPLE.com:8080/a/b",
                              "http://h",
                              "ws://h/x?#",
                              "file:///c:/dir/file",
                              "file://host/share/x",
                              "file:///",
                              "sc://host/a/b?x#y",
                              "sc://host",
                              "sc:/a/b",
                              "sc:/.//a",
                              "sc:/",
                              "web+demo:/x?q",
                              "mailto:a/",
                              "otpauth://totp/ACME:alice?secret=AB",
                              "https://[::1]/a",
                              "https://xn--bcher-kva.example/%41"};
  const char* const paths[] = {"",      "/",    "a",         "/a/b/",    "a/b//",    "a?b#c",           "..",
                               "/../x", "./a",  "a b",       "%2e%2e/x", "%2E",      "\\a\\b",          "//x",
                               "///",   "c:",   "/c:/..",    "C|/x",     "\xC3\xA4", "a\tb\nc",         " a ",
                               "a%",    "/./.", "x/../../y", "{}^`",     "a/..%2f",  "\xF0\x9F\x98\x80"};
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* url : urls) {
    for (const char* path : paths) {
      JsonArray line = json_array(JsonValue("path"), JsonValue(url), JsonValue(path));
      SecureString text;
      write_json(JsonValue(std::move(line)), text);
      lines.emplace_back(text.view());
      pairs.emplace_back(url, path);
    }
  }
  const std::vector<std::string> answers = test::run_node_script("node_path_and_form.js", lines);
  ASSERT_EQ(answers.size(), lines.size());
  std::map<std::string, std::size_t> classes;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    auto node = parse_json_value(answers[i]);
    ASSERT_TRUE(node.ok()) << answers[i];
    const std::string theirs = node->as_string() ? std::string(node->as_string()->view()) : "failure";
    const std::string ours = href_after(pairs[i].first, pairs[i].second);
    if (ours == theirs) continue;
    const std::string why = node_departure(ours, theirs, pairs[i].second);
    if (why.empty()) {
      ADD_FAILURE() << pairs[i].first << " <- " << pairs[i].second << "\n ours: " << ours << "\n node: " << theirs;
      continue;
    }
    ++classes[why];
  }
  for (const auto& [why, count] : classes) std::printf("node differs (%s): %zu\n", why.c_str(), count);
}

}  // namespace
}  // namespace tolvane
