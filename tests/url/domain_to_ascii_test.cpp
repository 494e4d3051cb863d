// Domain to ASCII with the options URLs use: nontransitional processing, the
// bidi and joiner checks on, STD3 rules, hyphen checks and DNS lengths off.

#include <gtest/gtest.h>

#include <string>

#include "support/url/url.hpp"

namespace tolvane {
namespace {

std::string ascii_or_refused(std::string_view domain) {
  const auto ascii = url_domain_to_ascii(domain);
  return ascii ? std::string(ascii->view()) : "(refused)";
}

TEST(DomainToAscii, Options) {
  const std::pair<std::string, const char*> cases[] = {
      {"Example.COM", "example.com"},
      // Nontransitional: ß and ς stay themselves.
      {"fa\u00df.de", "xn--fa-hia.de"},
      {"B\u00fccher.example", "xn--bcher-kva.example"},
      {"\uff25\uff38\uff41mple\uff0ecom", "example.com"},
      // Bidi rule: a label may not start with an Arabic-Indic digit.
      {"\u0660\u0661.com", "(refused)"},
      {"\u0645\u062b\u0627\u0644.example", "xn--mgbh0fb.example"},
      // Joiners only where the context rules allow them.
      {"a\u200db.com", "(refused)"},
      // No STD3 rules, hyphen checks or DNS lengths (punycode as Python encodes it).
      {"\u00fc_x.com", "xn--_x-wka.com"},
      {"-\u00fc-.example", "xn-----xka.example"},
      {"ab--\u00fc.example", "xn--ab---3ra.example"},
      {"\u00fc..example", "xn--tda..example"},
      {std::string(70, 'a') + "\u00fc.example", nullptr},
      // Disallowed code points and ill-formed UTF-8.
      {"a\u2488.com", "(refused)"},
      {"\xC3(.com", "(refused)"},
      {"", "(refused)"},
      // ASCII names are lower-cased as they stand.
      {"a.b.c.XN--pokxncvks", "a.b.c.xn--pokxncvks"},
  };
  for (const auto& [domain, want] : cases) {
    const std::string got = ascii_or_refused(domain);
    if (want == nullptr) {
      EXPECT_NE(got, "(refused)") << domain;
    } else {
      EXPECT_EQ(got, want) << domain;
    }
  }
}

TEST(SpecialHost, AsTheHostParserWritesIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"0x7F.1", "127.0.0.1"},
      {"%31%32%37.0.0.1", "127.0.0.1"},
      {"[0:0::1]", "[::1]"},
      {"bank.example.", "bank.example."},
      {"b\u00fccher.example", "xn--bcher-kva.example"},
      {"bank.example/login", nullptr},
      {"a b", nullptr},
      {"1.2.3.256", nullptr},
  };
  for (const auto& [text, want] : cases) {
    const auto host = url_parse_special_host(text);
    EXPECT_EQ(host ? std::string(host->view()) : std::string("(refused)"), want ? want : "(refused)") << text;
  }
}

}  // namespace
}  // namespace tolvane
