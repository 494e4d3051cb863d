// The registrable domain against a table of the list's kinds of rules and
// against Debian's python3-publicsuffix2, a second reader of the same list.

#include "support/url/public_suffix.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "crypto/outside_tool.hpp"

namespace tolvane {
namespace {

std::string domain_or_none(std::string_view host) {
  const auto domain = registrable_domain(host);
  return domain ? std::string(domain->view()) : "(none)";
}

TEST(RegistrableDomain, RuleKinds) {
  const std::pair<const char*, const char*> cases[] = {
      // A name under no listed suffix: its last label is the suffix.
      {"a.b.example", "b.example"},
      {"b.example", "b.example"},
      {"example", "(none)"},
      // Plain rules; a suffix itself has no registrable domain.
      {"www.example.co.uk", "example.co.uk"},
      {"co.uk", "(none)"},
      {"com", "(none)"},
      // The private section counts.
      {"foo.github.io", "foo.github.io"},
      {"a.foo.github.io", "foo.github.io"},
      {"github.io", "(none)"},
      // Wildcards and their exceptions.
      {"a.b.ck", "a.b.ck"},
      {"b.ck", "(none)"},
      {"www.ck", "www.ck"},
      {"a.www.ck", "www.ck"},
      {"x.city.kawasaki.jp", "city.kawasaki.jp"},
      {"a.b.kawasaki.jp", "a.b.kawasaki.jp"},
      // Internationalised suffixes in their ASCII form.
      {"a.b.c.xn--90a3ac", "c.xn--90a3ac"},
      {"xn--p1ai", "(none)"},
      {"shop.xn--p1ai", "shop.xn--p1ai"},
      // Case, and one final dot kept on the answer.
      {"WWW.Example.COM", "example.com"},
      {"www.example.co.uk.", "example.co.uk."},
      {"co.uk.", "(none)"},
      {".", "(none)"},
      {"", "(none)"},
      // IP addresses stand for themselves: two LAN addresses that share their
      // last two numbers are not one site.
      {"192.168.1.10", "(none)"},
      {"10.0.1.10", "(none)"},
      {"[::1]", "(none)"},
      {"[2001:db8::1]", "(none)"},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(domain_or_none(host), want) << host;
  // One buffer reused from host to host holds each answer alone, and nothing
  // after a host without one.
  SecureString reused("an earlier, longer answer.example");
  for (const auto& [host, want] : cases) {
    const bool found = registrable_domain_into(host, reused);
    EXPECT_EQ(found ? std::string(reused.view()) : "(none)", want) << host;
    if (!found) {
      EXPECT_TRUE(reused.empty()) << host;
    }
  }
}

// For hosts under every rule of the list (in its ASCII form), the answer
// equals the Python reader's. Both read the 2023-02-09 list: libpsl's built-in
// copy and the Debian package's file.
TEST(RegistrableDomain, AgreesWithPythonPublicsuffix2) {
  const auto out = test::run_python(R"(
import publicsuffix2
psl = publicsuffix2.PublicSuffixList()
for line in open('/usr/share/publicsuffix/public_suffix_list.dat', encoding='utf-8'):
    rule = line.strip()
    if not rule or rule.startswith('//'):
        continue
    # Under a wildcard rule the name one label down is itself a suffix, which
    # the two readers answer differently: hosts go two labels down there.
    wildcard = rule.startswith('*.')
    base = rule.lstrip('!').removeprefix('*.')
    try:
        base = base.encode('idna').decode('ascii')
    except UnicodeError:
        continue
    prefix = 'www.' if wildcard else ''
    for host in (prefix + 'tolvane-test.' + base, prefix + 'a.tolvane-test.' + base):
        print(host, psl.get_sld(host, wildcard=True, strict=False))
)");
  ASSERT_TRUE(out) << "python3-publicsuffix2 is needed (scripts/setup.sh installs it)";
  std::istringstream lines(*out);
  std::string host, want;
  std::size_t compared = 0, differences = 0;
  while (lines >> host >> want) {
    ++compared;
    const std::string got = domain_or_none(host);
    if (got != want && ++differences < 20) ADD_FAILURE() << host << ": got " << got << ", python " << want;
  }
  EXPECT_GT(compared, 15000u);
  EXPECT_EQ(differences, 0u);
}

}  // namespace
}  // namespace tolvane
