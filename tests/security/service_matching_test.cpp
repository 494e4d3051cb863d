// Reading service identifiers and matching an item's stored addresses.

#include "security/service_matching.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/autofill_test_support.hpp"
#include "support/api_errors.hpp"

namespace tolvane::security {
namespace {

using test::app;
using test::domain;
using test::json;
using test::url;

// "identifier|matchType|transport", or "none".
std::string match_of(const JsonValue& item, const std::vector<ServiceIdentifier>& identifiers,
                     const JsonValue& settings = JsonValue(JsonObject())) {
  // A request that cannot be prepared is recorded as a test failure and also returns "error", so
  // the comparison in the caller fails without reading an absent value.
  auto request = prepare_autofill_request(identifiers, settings);
  EXPECT_TRUE(request.ok());
  if (!request.ok()) return "error";
  const auto match = match_item_to_identifiers(ItemAddresses(item), *request);
  if (!match) return "none";
  // The match holds an index into the request's identifiers, not the text itself, so the request
  // must still be alive here. The text comes back as the caller wrote it, so "EXAMPLE.com" keeps
  // its capitals.
  return std::string(request->identifiers[match->identifier].parsed.text.view()) + "|" +
         std::string(match_type_name(match->match_type)) + "|" + std::string(transport_name(match->transport));
}

// A request's identifier list.
template <class... Ids>
std::vector<ServiceIdentifier> ids(const Ids&... identifiers) {
  return {identifiers...};
}

// The entry is pasted in as raw JSON, so it must be valid JSON by itself.
JsonValue item_with(std::string_view entry) { return json(std::string(R"({"urls":[)") + std::string(entry) + "]}"); }

// The middle word of a result tells which mode matched, not how close the hosts are:
// host-and-subdomains and base-domain give parent-domain even for equal hosts, while exact-host
// and advanced give exact. The last word compares schemes: an https request is secure even for an
// http entry, http on both sides is insecure-http, and an http request for an https entry is
// downgrade-blocked.
TEST(ServiceMatching, ModeIdentifierAndAddress) {
  struct Case {
    const char* entry;
    ServiceIdentifier identifier;
    const char* want;
  };
  const Case cases[] = {
      // No mode is "exact-host"; mode words are case-sensitive.
      {R"({"url":"https://Example.com/login"})", domain("example.com"), "example.com|exact|secure"},
      {R"({"url":"https://example.com"})", domain("www.example.com"), "none"},
      {R"({"url":"https://example.com","matchMode":"Exact-Host"})", domain("example.com"), "none"},
      {R"({"url":"https://example.com","matchMode":7})", domain("example.com"), "example.com|exact|secure"},
      // Subdomains: the host itself and every host below it, not a host that only ends alike.
      {R"({"url":"https://example.com","matchMode":"host-and-subdomains"})", domain("example.com"),
       "example.com|parent-domain|secure"},
      {R"({"url":"https://example.com","matchMode":"host-and-subdomains"})", domain("a.b.example.com"),
       "a.b.example.com|parent-domain|secure"},
      {R"({"url":"https://example.com","matchMode":"host-and-subdomains"})", domain("badexample.com"), "none"},
      // Base domain: equal registrable domains; siblings under a public suffix differ.
      {R"({"url":"https://login.example.co.uk","matchMode":"base-domain"})", domain("www.example.co.uk"),
       "www.example.co.uk|parent-domain|secure"},
      {R"({"url":"https://example.co.uk","matchMode":"base-domain"})", domain("other.co.uk"), "none"},
      {R"({"url":"https://a.foo.github.io","matchMode":"base-domain"})", domain("bar.github.io"), "none"},
      {R"({"url":"https://a.corp.intranet","matchMode":"base-domain"})", domain("b.corp.intranet"),
       "b.corp.intranet|parent-domain|secure"},
      // IP hosts stand for themselves: two LAN addresses are not one site.
      {R"({"url":"http://192.168.1.10","matchMode":"base-domain"})", url("http://10.0.1.10/"), "none"},
      {R"({"url":"http://192.168.1.10:8080","matchMode":"base-domain"})", url("http://192.168.1.10/"),
       "http://192.168.1.10/|parent-domain|insecure-http"},
      {R"({"url":"https://[::1]/","matchMode":"base-domain"})", url("https://[0:0::1]"),
       "https://[0:0::1]|parent-domain|secure"},
      // Advanced: the pattern decides, with no path boundary for prefixes.
      {R"({"url":"https://example.com","matchMode":"advanced","advancedMatchType":"url-prefix",
          "advancedPattern":"https://example.com/app"})",
       url("https://example.com/apple"), "https://example.com/apple|exact|secure"},
      {R"({"url":"https://example.com","matchMode":"advanced","advancedMatchType":"url-prefix",
          "advancedPattern":"https://example.com/app"})",
       domain("example.com/app"), "none"},
      {R"({"url":"https://example.com","matchMode":"advanced","advancedPattern":"https://EXAMPLE.com"})",
       url("https://example.com/"), "https://example.com/|exact|secure"},
      {R"({"url":"https://example.com","matchMode":"advanced","advancedPattern":"https://example.com/a"})",
       url("https://example.com/a?x"), "none"},
      {R"({"url":"https://example.com","matchMode":"advanced","advancedMatchType":"regex",
          "advancedPattern":"https://example.com"})",
       url("https://example.com"), "none"},
      {R"({"url":"not a url","matchMode":"advanced","advancedPattern":"https://example.com"})",
       url("https://example.com"), "none"},
      // The entry's scheme, not the pattern's, decides the transport.
      {R"({"url":"https://example.com","matchMode":"advanced","advancedPattern":"http://example.com/"})",
       url("http://example.com/"), "http://example.com/|exact|downgrade-blocked"},
      {R"({"url":"http://example.com"})", url("https://example.com/"), "https://example.com/|exact|secure"},
      {R"({"url":"http://example.com"})", url("http://example.com/"), "http://example.com/|exact|insecure-http"},
      {R"({"url":"https://example.com"})", url("http://example.com/"), "http://example.com/|exact|downgrade-blocked"},
      // Identifiers: an app matches nothing; a host with a port but no scheme reads as a scheme;
      // an IPv4 address with a port gets "https://".
      {R"({"url":"https://example.com"})", app("example.com"), "none"},
      {R"({"url":"https://example.com:8080"})", domain("example.com:8080"), "none"},
      {R"({"url":"https://192.168.0.1:8080/x"})", domain("192.168.0.1:8080"), "192.168.0.1:8080|exact|secure"},
      // A stored address without a scheme is read as https.
      {R"({"url":"example.com/login"})", url("http://example.com"), "http://example.com|exact|downgrade-blocked"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_of(item_with(c.entry), ids(c.identifier)), c.want) << c.entry << " / " << c.identifier.identifier;
  }
}

// Addresses are passed over when no request host could pair with theirs;
// hosts written otherwise than the parser writes them must still match.
TEST(ServiceMatching, HostsWrittenInOtherFormsStillMatch) {
  struct Case {
    const char* entry;
    ServiceIdentifier identifier;
    const char* want;
  };
  // Only the pattern varies, and the entry's own url stays the same. The pattern passes through
  // two levels of escaping, C++ and then JSON, so eight backslashes in the source reach the URL
  // parser as two, and "\\t" reaches it as a tab.
  const auto prefix = [](const char* pattern) {
    return std::string(R"({"url":"https://example.com","matchMode":"advanced","advancedMatchType":"url-prefix",)") +
           R"("advancedPattern":")" + pattern + R"("})";
  };
  const std::string patterns[] = {
      prefix("HTTPS://EXAMPLE.COM/app"),
      prefix("https://ex%61mple.com/app"),
      prefix("https://\uff45xample.com/app"),
      prefix("  https://example.com/app "),
      prefix("example.com/app"),
      prefix("https://example.com:443/app"),
      prefix("https:\\\\\\\\example.com\\\\app"),
      prefix("https://exa\\tmple.com/app"),
      prefix("https://u:p@example.com/app"),
  };
  for (const std::string& entry : patterns) {
    const std::string want =
        entry.find("u:p@") != std::string::npos ? "none" : "https://example.com/apple|exact|secure";
    // The first identifier matches no pattern, so the answer has to come from the second one. This
    // shows that a host which cannot pair does not end the search.
    EXPECT_EQ(match_of(item_with(entry), ids(domain("other.example"), url("https://example.com/apple"))), want)
        << entry;
  }
  const Case cases[] = {
      {R"({"url":"https://example.com","matchMode":"advanced","advancedPattern":"http://0x7f.1/x"})",
       url("http://127.0.0.1/x"), "http://127.0.0.1/x|exact|downgrade-blocked"},
      {R"({"url":"https://example.com","matchMode":"advanced","advancedPattern":"https://example.org/"})",
       url("https://example.com/"), "none"},
      {R"({"url":"https://ex%61mple.com/login"})", domain("EXAMPLE.com"), "EXAMPLE.com|exact|secure"},
      {R"({"url":"https://a.b.login.example.co.uk","matchMode":"base-domain"})", domain("example.co.uk"),
       "example.co.uk|parent-domain|secure"},
      {R"({"url":"https://login.example.co.uk","matchMode":"base-domain"})", domain("co.uk"), "none"},
      {R"({"url":"https://EXAMPLE.com.","matchMode":"host-and-subdomains"})", domain("a.example.com."),
       "a.example.com.|parent-domain|secure"},
      {R"({"url":"https://\u0432\u0430.example","matchMode":"host-and-subdomains"})", domain("a.xn--80ad.example"),
       "a.xn--80ad.example|parent-domain|secure"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match_of(item_with(c.entry), ids(c.identifier)), c.want) << c.entry << " / " << c.identifier.identifier;
  }
}

TEST(ServiceMatching, TheFirstMatchingIdentifierWinsOverABetterOneLater) {
  const JsonValue item = json(R"({"urls":[{"url":"https://example.com","matchMode":"base-domain"},
                                         {"url":"https://www.example.com"}]})");
  EXPECT_EQ(match_of(item, ids(domain("login.example.com"), domain("www.example.com"))),
            "login.example.com|parent-domain|secure");
  // Within one identifier the first matching entry decides.
  EXPECT_EQ(match_of(item, ids(domain("www.example.com"))), "www.example.com|parent-domain|secure");
}

TEST(ServiceMatching, LegacyAddressOnlyWithoutUsableEntries) {
  // An empty list leaves the old url member in force, and matchSubdomains set to true makes it act
  // like host-and-subdomains.
  EXPECT_EQ(
      match_of(json(R"({"urls":[],"url":"https://example.com","matchSubdomains":true})"), ids(domain("a.example.com"))),
      "a.example.com|parent-domain|secure");
  // None of the three entries is usable: the first address is blank, the second is absent and the
  // third is not an object. The old address is therefore read, and without matchSubdomains it
  // matches its exact host only.
  EXPECT_EQ(match_of(json(R"({"urls":[{"url":" "},{"matchMode":"base-domain"},3],"url":"https://example.com"})"),
                     ids(domain("example.com"))),
            "example.com|exact|secure");
  // Only a JSON boolean turns subdomains on. The string "true" leaves the address on exact-host,
  // so a host below it finds nothing.
  EXPECT_EQ(match_of(json(R"({"url":"https://example.com","matchSubdomains":"true"})"), ids(domain("a.example.com"))),
            "none");
  // One usable entry (even one that does not parse) hides the legacy address.
  EXPECT_EQ(match_of(json(R"({"urls":[{"url":"::"}],"url":"https://example.com"})"), ids(domain("example.com"))),
            "none");
}

TEST(ServiceMatching, ExcludedHosts) {
  const JsonValue item = json(R"({"urls":[{"url":"https://bank.example","matchMode":"host-and-subdomains"},
                                         {"url":"https://xn--bcher-kva.example"}]})");
  const std::pair<const char*, const char*> cases[] = {
      {R"([])", "xn--bcher-kva.example|exact|secure"},
      // An excluded request host matches nothing; the next identifier still can.
      {R"(["xn--bcher-kva.example"])", "www.bank.example|parent-domain|secure"},
      // Written in Unicode or with a final dot, an excluded host still names the ASCII host.
      {R"(["BÜCHER.example"])", "www.bank.example|parent-domain|secure"},
      {R"(["xn--bcher-kva.example."])", "www.bank.example|parent-domain|secure"},
      // Hosts below an excluded host are excluded too; case and white space do not count.
      {R"([" Bank.Example ", "bücher.example"])", "none"},
      // A text the host parser refuses is kept as written: it excludes nothing here.
      {R"(["bank.example/login", 5, ""])", "xn--bcher-kva.example|exact|secure"},
  };
  for (const auto& [excluded, want] : cases) {
    // The excluded hosts come from the settings, not from the item, so the same item and
    // identifiers serve every row.
    EXPECT_EQ(match_of(item, ids(domain("xn--bcher-kva.example"), domain("www.bank.example")),
                       test::settings_excluding(excluded)),
              want)
        << excluded;
  }
}

TEST(ServiceMatching, IdentifierLimits) {
  std::vector<ServiceIdentifier> twenty;
  // Twenty is the largest number accepted. The addresses are all the same, so repeated identifiers
  // count towards the limit one by one.
  for (int i = 0; i < 20; ++i) twenty.push_back(domain("example.com"));
  EXPECT_TRUE(parse_service_identifiers(twenty).ok());
  twenty.push_back(domain("example.com"));
  const auto too_many = parse_service_identifiers(twenty);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error(), api_errors::autofill_too_many_identifiers);

  // The text is 2050 bytes as given and 2048 once the space and the newline are trimmed, so the
  // limit applies to the trimmed text.
  const std::string longest = " " + std::string(2048, 'a') + "\n";
  EXPECT_TRUE(parse_service_identifier(app(longest)).ok());
  // One text is a single byte too long. The other is only white space, including the ideographic
  // space U+3000, so nothing remains after trimming.
  for (const std::string& bad : {std::string(2049, 'a'), std::string(" \t\u3000")}) {
    // The first identifier is valid, yet the whole list is refused: one bad entry is not skipped.
    const auto refused = parse_service_identifiers(ids(domain("ok.example"), app(bad)));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), api_errors::autofill_identifier_invalid);
  }
}

TEST(ServiceMatching, NormalizeUrl) {
  // With false, the path, query and fragment are cut back to "/", while user info and a port other
  // than the default stay. "example.com:8080" gives nothing because the part before the colon
  // reads as a scheme. An IPv4 address cannot be read that way, since a scheme must begin with a
  // letter. Schemes other than http and https are refused, as the ftp and mailto rows show.
  const std::pair<const char*, const char*> cases[] = {
      {"Example.COM", "https://example.com/"},
      {" \u00a0https://user:pw@Example.com:443/a/b?c#d ", "https://user:pw@example.com/"},
      {"http://example.com:8080/x", "http://example.com:8080/"},
      {"example.com:8080", ""},
      {"192.168.0.1:8080/path", "https://192.168.0.1:8080/"},
      {"ftp://example.com", ""},
      {"mailto:a@example.com", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) {
    // A refused text gives no value, which is shown as an empty string so that it fits in the
    // table.
    const auto got = normalize_url(text, false);
    EXPECT_EQ(got ? std::string(got->href()) : "", want) << text;
  }
  // With true, the path, query and fragment are kept, and the leading space is still trimmed.
  EXPECT_EQ(normalize_url(" https://example.com/a/b?c#d", true)->href(), "https://example.com/a/b?c#d");
}

}  // namespace
}  // namespace tolvane::security
