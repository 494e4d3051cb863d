/*
 * Loads the JSON conformance data and brings URLs from two sources, the parser's own Url and a
 * JSON object, into one form, UrlParts, which can be compared or printed. A test reads a data file
 * with load_wpt_url, takes single strings out with text_member, and sets parts_of beside
 * parts_from_json.
 */
#pragma once
// Reading the URL conformance data of tests/data/wpt-url.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/json/json_reader.hpp"
#include "support/json/json_value.hpp"
#include "support/url/url.hpp"

namespace tolvane::test {

// A file that cannot be opened gives an empty string, not an error.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string wpt_url_path(const char* name) {
  return std::string(TOLVANE_SOURCE_DIR) + "/tests/data/wpt-url/" + name;
}

// The parsed JSON file; a missing or unreadable file fails the test.
inline JsonValue load_wpt_url(const char* name) {
  const std::string text = read_file(wpt_url_path(name));
  auto value = parse_json_value(text);
  EXPECT_TRUE(value.ok()) << name;
  // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value. After a
  // failure the caller goes on with an empty JsonValue.
  return value.ok() ? std::move(value).value() : JsonValue();
}

// A missing member and one that is not a string both read as "". A caller that must tell them from
// an empty string has to call find itself.
inline std::string text_member(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  return member != nullptr && member->as_string() != nullptr ? std::string(member->as_string()->view()) : std::string();
}

// The parts of a URL as a browser's URL object shows them.
struct UrlParts {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash;
  bool operator==(const UrlParts&) const = default;
};

inline UrlParts parts_of(const Url& url) {
  UrlParts c;
  c.href = url.href();
  c.protocol = std::string(url.scheme()) + ":";
  c.username = url.username();
  c.password = url.password();
  c.hostname = url.host().value_or("");
  c.port = url.port() ? std::to_string(*url.port()) : "";
  // Needs hostname and port to be filled in first.
  c.host = c.hostname + (c.port.empty() ? "" : ":" + c.port);
  c.pathname = url.path();
  const auto query = url.query();
  // An empty query shows as "", just like no query; the hash below follows the same rule.
  c.search = query && !query->empty() ? "?" + std::string(*query) : "";
  const auto fragment = url.fragment();
  c.hash = fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
  return c;
}

// The same members of a JSON object (a conformance case, Node's answer).
inline UrlParts parts_from_json(const JsonValue& object) {
  UrlParts c;
  c.href = text_member(object, "href");
  c.protocol = text_member(object, "protocol");
  c.username = text_member(object, "username");
  c.password = text_member(object, "password");
  c.host = text_member(object, "host");
  c.hostname = text_member(object, "hostname");
  c.port = text_member(object, "port");
  c.pathname = text_member(object, "pathname");
  c.search = text_member(object, "search");
  c.hash = text_member(object, "hash");
  return c;
}

// Tests also compare these texts, so a part left out here would go unchecked there.
inline std::string describe(const UrlParts& c) {
  return "href=" + c.href + " protocol=" + c.protocol + " username=" + c.username + " password=" + c.password +
         " host=" + c.host + " hostname=" + c.hostname + " port=" + c.port + " pathname=" + c.pathname +
         " search=" + c.search + " hash=" + c.hash;
}

}  // namespace tolvane::test
