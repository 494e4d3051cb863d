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

// Every conformance input (bases and relative cases included, which fail
// alone) and generated texts that put the path, query and fragment after
// every kind of host.
std::vector<std::string> every_input() {
  std::vector<std::string> inputs = test::generated_url_corpus(20000, 0x5EED);
  const JsonValue data = load_wpt_url("urltestdata.json");
  EXPECT_TRUE(data.is_array());
  if (!data.is_array()) return inputs;
  for (const JsonValue& test : *data.as_array()) {
    if (test.is_object()) inputs.push_back(text_member(test, "input"));
  }
  return inputs;
}

// Reading only the scheme and host gives what the whole parse gives for them,
// and fails exactly where it fails, on every input above.
TEST(UrlConformance, SchemeAndHostAgreeWithTheWholeParse) {
  std::vector<std::string> inputs = every_input();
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

// The host read into a reused buffer is the one the parser gives, and
// missing exactly where it is missing: on every input above and on plainly
// written web addresses at the edges of the quick reading (upper case, a
// number or hex number as last label, a final dot, a port, credentials, a
// tab, a backslash, ill-formed UTF-8 after the host, a scheme that is not
// http(s)).
TEST(UrlConformance, HostIntoABufferAgreesWithTheParse) {
  std::vector<std::string> inputs = every_input();
  const char* plain[] = {"https://www.Example.COM/login",
                         "http://a.b-c.example",
                         "https://x.example?q#f",
                         "https://x.example#f",
                         "https://x.example\\path",
                         "https://1.2.3.4/",
                         "https://example.123/",
                         "https://example.0x1f/",
                         "https://example.0X1F/",
                         "https://example.0xg/",
                         "https://0x7f.1/",
                         "https://example.com./",
                         "https://example..com/",
                         "https://./",
                         "https://-/",
                         "https://host:443/",
                         "https://host:8443/",
                         "https://user@host/",
                         "https://ho\tst/",
                         "https://host\t/",
                         "https://host/\xff",
                         "https://host/\xc3\xa9",
                         "https:///host/",
                         "https://",
                         "HTTPS://host/",
                         " https://host/",
                         "https://host /",
                         "ftp://host/",
                         "wss://host/",
                         "https://xn--nxasmq6b.example/",
                         "https://%41.example/",
                         ("https://b\xc3\xbc"
                          "cher.example/")};
  for (const char* text : plain) inputs.emplace_back(text);
  SecureString host("a buffer holding an earlier host");
  for (const std::string& input : inputs) {
    const auto parts = url_parse_scheme_and_host(input);
    const std::optional<std::string_view> expected = parts ? parts->host() : std::nullopt;
    const auto kind = url_parse_host_into(input, host);
    ASSERT_EQ(kind.has_value(), expected.has_value()) << input;
    if (!kind) {
      EXPECT_TRUE(host.empty()) << input;
      continue;
    }
    EXPECT_EQ(host.view(), *expected) << input;
    EXPECT_EQ(*kind, parts->host_kind()) << input;
  }
}

}  // namespace
}  // namespace tolvane
