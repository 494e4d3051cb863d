/*
 * Builds URL texts by joining one randomly picked piece for each part of a URL: scheme, user info,
 * host, port, path, query and fragment. The randomness is a small generator run from the caller's
 * seed, so a repeated call in the same build returns the same list. Fixed strides over the index
 * then swap in internationalised hosts, put a tab inside some texts and wrap others in white
 * space. Nothing here checks whether a text is a valid URL: many are meant to fail to parse.
 */
#pragma once
// A generated list of URL texts that mixes what trips URL parsers up: case,
// percent-encoded hosts, short, hex and octal IPv4, IPv6 with embedded IPv4,
// ports, user info, backslashes, tabs, dot segments and internationalised
// hosts (full-width dots, ß, joiners, right-to-left labels). Every tenth text
// has an internationalised host. Shared by the differential test and the
// parser benchmark.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::test {

inline std::vector<std::string> generated_url_corpus(std::size_t count, std::uint32_t seed) {
  static const char* const kSchemes[] = {"https://", "http://", "HTTP://", "https:\\\\", "http:/", "https:",
                                         "ftp://",   "ws://",   "wss://",  "file://",    "sc://",  "web+demo:/"};
  static const char* const kAsciiHosts[] = {"example.com",
                                            "WWW.Example.COM",
                                            "ex%41mple.com",
                                            "a.b.c.example.co.uk",
                                            "127.0.0.1",
                                            "0x7f.1",
                                            "0177.0.0.01",
                                            "2130706433",
                                            "1.2.3",
                                            "0x7F.0.0.0x1",
                                            "[::1]",
                                            "[2001:DB8::1]",
                                            "[::ffff:192.0.2.1]",
                                            "[1:0:0:2::3:0]",
                                            "[0:0:0:0:0:0:0:0]",
                                            "host.",
                                            "a..b",
                                            "%zz.com",
                                            "exa mple.com",
                                            "xn--nxasmq6b.com",
                                            "a.b.c.xn--pokxncvks",
                                            "foo.github.io",
                                            "256.1.1.1",
                                            "1.2.3.4.5",
                                            "localhost"};
  // Some literals are split because a \x escape takes in every hex digit that follows: unsplit,
  // the c of "cher" would become part of the escape for the byte before it.
  static const char* const kIdnHosts[] = {
      "b\xC3\xBC"
      "cher.example",   // bücher
      "fa\xC3\x9F.de",  // faß
      "\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBD\x81mple\xEF\xBC\x8E"
      "com",  // full-width letters and dot
      "example\xE3\x80\x82"
      "org",  // ideographic full stop
      "a\xE2\x80\x8D"
      "b.com",                                                          // zero-width joiner between letters
      "\xD9\x85\xD8\xAB\xD8\xA7\xD9\x84.example",                       // a right-to-left label
      "\xD9\xA0\xD9\xA1.com",                                           // Arabic-Indic digits
      "\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88",  // 例え.テスト
      "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC.gr",
      "xn--bcher-kva.example",
      "%C3%BC.example"};
  // The repeated empty entries are weights: 3 of 8 picks give no user info.
  static const char* const kUserinfo[] = {"", "", "", "user@", "user:pa:ss@", "@", "a@b@", "%75ser:p%40ss@"};
  // 65535 is the largest port and 65536 the first one out of range; ":0080" is 80 with leading
  // zeros.
  static const char* const kPorts[] = {"", "", "", ":80", ":443", ":8080", ":0080", ":65535", ":65536", ":x", ":"};
  static const char* const kPaths[] = {"",          "/",     "/a/b", "/a/./b/../c", "\\a\\b", "/%2e%2E/x", "/a b",
                                       "/\xC3\xA4", "/a/..", "/./",  "/login?x",    "/c:/..", "//x"};
  static const char* const kQueries[] = {"", "", "?q=1", "?'x y", "?a#b", "?"};
  static const char* const kFragments[] = {"", "", "#f", "#a b`", "#"};
  // One xorshift step, then the remainder picks the entry. A seed of 0 stays 0 and would pick the
  // first entry each time. The list comes by reference so that sizeof sees the whole array, not a
  // pointer.
  const auto pick = [&seed](const auto& list) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return std::string(list[seed % (sizeof list / sizeof list[0])]);
  };
  std::vector<std::string> corpus;
  corpus.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string url = pick(kSchemes) + pick(kUserinfo) + (i % 10 == 0 ? pick(kIdnHosts) : pick(kAsciiHosts)) +
                      pick(kPorts) + pick(kPaths) + pick(kQueries) + pick(kFragments);
    if (i % 37 == 0) {
      // The tab must not split a UTF-8 character. If the middle falls on 0xBC, the second byte of
      // ü, the loop steps on to the byte after it.
      std::size_t middle = url.size() / 2;
      while (middle < url.size() && (static_cast<unsigned char>(url[middle]) & 0xC0) == 0x80) ++middle;
      url.insert(middle, "\t");
    }
    if (i % 41 == 0) url = "  " + url + " \n";
    corpus.push_back(std::move(url));
  }
  return corpus;
}

}  // namespace tolvane::test
