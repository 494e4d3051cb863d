// The URL parser against the web-platform-tests data: every absolute case
// (null base) and the setters with an empty value on http(s) URLs.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/url/url.hpp"
#include "url/url_corpus.hpp"
#include "url/url_test_data.hpp"

namespace tolvane {
namespace {

using test::describe;
using test::load_wpt_url;
using test::parts_from_json;
using test::parts_of;
using test::text_member;

std::string expected_of(const JsonValue& test) {
  if (const JsonValue* failure = test.find("failure"); failure && failure->as_bool() && *failure->as_bool()) {
    return "failure";
  }
  return describe(parts_from_json(test));
}

TEST(UrlConformance, EveryAbsoluteCaseParsesAsTheDataSays) {
  const JsonValue data = load_wpt_url("urltestdata.json");
  ASSERT_TRUE(data.is_array());
  std::size_t cases = 0;
  std::map<std::string, std::string> differences;
  for (const JsonValue& test : *data.as_array()) {
    if (!test.is_object() || !test.find("base") || !test.find("base")->is_null()) continue;
    ++cases;
    const std::string input = text_member(test, "input");
    const auto url = url_parse(input);
    const std::string got = url ? describe(parts_of(*url)) : "failure";
    const std::string want = expected_of(test);
    if (got != want) differences[input] = "got " + got + "\n want " + want;
  }
  EXPECT_EQ(cases, 555u);
  for (const auto& [input, text] : differences) ADD_FAILURE() << "input: " << input << "\n " << text;
}

// The setters the autofill code uses, each with its one value: the empty user
// name, and no password, path, query or fragment.
TEST(UrlConformance, SettersWithAnEmptyValue) {
  const JsonValue data = load_wpt_url("setters_tests.json");
  const std::pair<const char*, void (*)(Url&)> setters[] = {
      {"username", url_set_username_empty}, {"password", url_set_password_none}, {"pathname", url_set_path_empty},
      {"search", url_set_query_none},       {"hash", url_set_fragment_none},
  };
  std::size_t cases = 0;
  for (const auto& [name, setter] : setters) {
    const JsonValue* tests = data.find(name);
    ASSERT_TRUE(tests != nullptr && tests->is_array()) << name;
    for (const JsonValue& test : *tests->as_array()) {
      if (!test.is_object() || text_member(test, "new_value") != "" || !test.find("new_value")) continue;
      const std::string href = text_member(test, "href");
      auto url = url_parse(href);
      ASSERT_TRUE(url) << href;
      setter(*url);
      const JsonValue& expected = *test.find("expected");
      const test::UrlParts got = parts_of(*url);
      EXPECT_EQ(got.href, text_member(expected, "href")) << name << " on " << href;
      if (expected.find("pathname")) {
        EXPECT_EQ(got.pathname, text_member(expected, "pathname")) << href;
      }
      // The text the setter leaves reads back as the same URL.
      const auto again = url_parse(got.href);
      ASSERT_TRUE(again) << got.href;
      EXPECT_EQ(describe(parts_of(*again)), describe(got));
      ++cases;
    }
  }
  EXPECT_EQ(cases, 20u);
}

// Reading only the scheme and host gives what the whole parse gives for them,
// and fails exactly where it fails: on every conformance input (bases and
// relative cases included, which fail alone) and on generated texts that
// put the path, query and fragment after every kind of host.
TEST(UrlConformance, SchemeAndHostAgreeWithTheWholeParse) {
  std::vector<std::string> inputs = test::generated_url_corpus(20000, 0x5EED);
  const JsonValue data = load_wpt_url("urltestdata.json");
  ASSERT_TRUE(data.is_array());
  for (const JsonValue& test : *data.as_array()) {
    if (test.is_object()) inputs.push_back(text_member(test, "input"));
  }
  std::size_t parsed = 0;
  for (const std::string& input : inputs) {
    const auto url = url_parse(input);
    const auto parts = url_parse_scheme_and_host(input);
    ASSERT_EQ(url.has_value(), parts.has_value()) << input;
    if (!url) continue;
    ++parsed;
    EXPECT_EQ(parts->scheme(), url->scheme()) << input;
    EXPECT_EQ(parts->host(), url->host()) << input;
    EXPECT_EQ(parts->host_kind(), url->host_kind()) << input;
  }
  // Both outcomes are well represented.
  EXPECT_GT(parsed, inputs.size() / 2);
  EXPECT_LT(parsed, inputs.size());
}

}  // namespace
}  // namespace tolvane
