// One-time codes against outside references: Debian's oathtool for keys of 1 to
// 200 bytes, and Python's hmac + struct over the original key bytes for what
// oathtool cannot take (times past 2^63-1, loose and odd-length secrets).

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "authenticators/totp.hpp"
#include "authenticators/totp_test_support.hpp"
#include "crypto/outside_tool.hpp"

namespace tolvane::authenticators {
namespace {

using test::totp_code;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Keys of every length from 1 to 200 bytes written by base64.b32encode without
// its padding, each with an algorithm, digits, period and two times: one random
// below 2^63 and one on the edge of a step. Line: secret alg digits period t.
constexpr const char* kOathCases = R"(
import base64, random
rng = random.Random(6238)
for n in range(1, 201):
    key = bytes(rng.getrandbits(8) for _ in range(n))
    secret = base64.b32encode(key).decode().rstrip("=")
    alg = ("SHA1", "SHA256", "SHA512")[n % 3]
    digits = (6, 8)[n % 2]
    period = (30, 60)[(n // 2) % 2]
    step = rng.randrange(0, (2**63 - 1) // period)
    edge = step * period + rng.choice((0, period - 1))
    for t in (rng.randrange(0, 2**63), edge):
        print(secret, alg, digits, period, t)
)";

TEST(TotpReference, AgreesWithOathtool) {
  ASSERT_TRUE(tolvane::test::tool_available("/usr/bin/oathtool")) << "oathtool is missing (scripts/setup.sh)";
  const std::optional<std::string> cases = tolvane::test::run_python(kOathCases);
  ASSERT_TRUE(cases);
  const std::vector<std::string> rows = lines(*cases);
  ASSERT_EQ(rows.size(), 400u);

  // One shell run for every oathtool call.
  std::string script;
  struct Case {
    std::string secret, alg;
    int digits, period;
    std::uint64_t t;
  };
  std::vector<Case> parsed;
  for (const std::string& row : rows) {
    std::istringstream in(row);
    Case c;
    in >> c.secret >> c.alg >> c.digits >> c.period >> c.t;
    parsed.push_back(c);
    script += "/usr/bin/oathtool --totp=" + c.alg + " -b -d " + std::to_string(c.digits) + " -s " +
              std::to_string(c.period) + " -N @" + std::to_string(c.t) + " " + c.secret + " || echo refused\n";
  }
  const std::optional<std::string> codes = tolvane::test::run_tool("/bin/sh -c '" + script + "'");
  ASSERT_TRUE(codes);
  const std::vector<std::string> expected = lines(*codes);
  ASSERT_EQ(expected.size(), parsed.size());
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Case& c = parsed[i];
    const std::string config = R"({"secret":")" + c.secret + R"(","algorithm":")" + c.alg + R"(","digits":)" +
                               std::to_string(c.digits) + R"(,"period":)" + std::to_string(c.period) + "}";
    EXPECT_EQ(totp_code(config, c.t), expected[i]) << config << " at " << c.t;
  }
}

// oathtool takes base32 text only at the lengths that whole bytes give: it
// refuses unpadded lengths of 1, 3 and 6 mod 8, which the Python test covers.
TEST(TotpReference, OathtoolRefusesOddLengths) {
  std::string script;
  for (int length = 9; length <= 16; ++length) {
    script += "/usr/bin/oathtool --totp -b " + std::string(static_cast<std::size_t>(length), 'A') +
              " >/dev/null 2>&1 && echo " + std::to_string(length % 8) + "\n";
  }
  const std::optional<std::string> accepted = tolvane::test::run_tool("/bin/sh -c '" + script + "true'");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(lines(*accepted), (std::vector<std::string>{"2", "4", "5", "7", "0"}));
}

// Python computes each code from the original key bytes; the secret texts are
// the forms a user may paste. Line: secret-as-JSON alg digits period t code.
constexpr const char* kPythonCases = R"(
import base64, hashlib, hmac, json, random, struct
rng = random.Random(4226)
HASHES = {"SHA1": hashlib.sha1, "SHA256": hashlib.sha256, "SHA512": hashlib.sha512}
def code(key, alg, digits, period, t):
    mac = hmac.digest(key, struct.pack(">Q", t // period), HASHES[alg])
    offset = mac[-1] & 15
    value = struct.unpack(">I", mac[offset:offset + 4])[0] & 0x7FFFFFFF
    return str(value % 10**digits).zfill(digits)
def plain(key):
    return base64.b32encode(key).decode().rstrip("=")
def loose_forms(text):
    yield text.lower()
    yield " ".join(text[i:i + 4] for i in range(0, len(text), 4))
    yield "\t" + "-".join(text[i:i + 3] for i in range(0, len(text), 3)) + "\n"
    yield "\u00a0".join(text[i:i + 2] for i in range(0, len(text), 2))
    yield "\u3000" + text.lower() + "\u2028"
    yield text + "===="
    yield text + "=" + "0189!\u00df"
    yield text + "=="
spare_bits = {2: 2, 4: 4, 5: 1, 7: 3}  # unpadded length mod 8 -> dropped bits
times = [0, 29, 30, 59, 60, 2**53 + 1, 2**63, 2**64 - 1]
for n in range(1, 41):
    key = bytes(rng.getrandbits(8) for _ in range(n))
    alg = ("SHA1", "SHA256", "SHA512")[n % 3]
    digits = (6, 8)[n % 2]
    period = (30, 60)[(n // 2) % 2]
    t = times[n % len(times)] if n <= len(times) * 2 else rng.randrange(2**63, 2**64)
    expected = code(key, alg, digits, period, t)
    text = plain(key)
    forms = [text] + list(loose_forms(text))
    # One more character whose bits stay under a byte: lengths 1, 3, 6 mod 8.
    if len(text) % 8 in (0, 2, 5):
        forms.append(text + rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"))
    # Non-zero spare bits in the last character.
    drop = spare_bits.get(len(text) % 8)
    if drop:
        alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"
        last = alphabet.index(text[-1]) | ((1 << drop) - 1)
        forms.append(text[:-1] + alphabet[last])
    for form in forms:
        print(json.dumps(form), alg, digits, period, t, expected)
    for bad in ("0", "1", "8", "9", "\u200b", "\u2010", "\u00df", "_"):
        at = rng.randrange(0, len(text) + 1)
        print(json.dumps(text[:at] + bad + text[at:]), alg, digits, period, t, "refused")
)";

TEST(TotpReference, AgreesWithPythonOverTheKeyBytes) {
  const std::optional<std::string> cases = tolvane::test::run_python(kPythonCases);
  ASSERT_TRUE(cases);
  const std::vector<std::string> rows = lines(*cases);
  ASSERT_GT(rows.size(), 500u);
  for (const std::string& row : rows) {
    // The secret is a JSON string without spaces outside quotes (json.dumps
    // escapes everything beyond ASCII), so the row splits at its last five spaces.
    std::size_t end = row.size();
    std::string fields[5];
    for (int i = 4; i >= 0; --i) {
      const std::size_t space = row.rfind(' ', end - 1);
      fields[i] = row.substr(space + 1, end - space - 1);
      end = space;
    }
    const std::string secret_json = row.substr(0, end);
    const std::string config = R"({"secret":)" + secret_json + R"(,"algorithm":")" + fields[0] + R"(","digits":)" +
                               fields[1] + R"(,"period":)" + fields[2] + "}";
    const std::string expected = fields[4] == "refused" ? "error: The TOTP secret is invalid" : fields[4];
    EXPECT_EQ(totp_code(config, std::stoull(fields[3])), expected) << config << " at " << fields[3];
  }
}

// The secret's length is bounded only by the request: 90 MB of loose text
// (groups split by spaces) is normalised and decoded in one pass each.
TEST(TotpReference, NinetyMegabyteSecret) {
  constexpr std::size_t kGroups = 10'000'000;  // "GEZDGNBV " is 9 bytes and decodes to "12345"
  // The groups by doubling: a few long copies instead of ten million short ones.
  std::string groups = "GEZDGNBV ";
  groups.reserve(kGroups * 9);
  while (groups.size() * 2 <= kGroups * 9) groups += groups;
  groups.append(groups, 0, kGroups * 9 - groups.size());
  const std::string config = R"({"secret":")" + groups + R"(","algorithm":"SHA256","digits":8})";
  const std::optional<std::string> expected = tolvane::test::run_python(R"(
import hashlib, hmac, struct
mac = hmac.digest(b"12345" * 10000000, struct.pack(">Q", 1700000000 // 30), hashlib.sha256)
o = mac[-1] & 15
print(str((struct.unpack(">I", mac[o:o + 4])[0] & 0x7FFFFFFF) % 10**8).zfill(8))
)");
  ASSERT_TRUE(expected);
  EXPECT_EQ(totp_code(config, 1700000000), *expected);
}

}  // namespace
}  // namespace tolvane::authenticators
