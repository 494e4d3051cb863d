// Device unlock in core: the enrolment text opens in an outside reader
// (python3-cryptography's AESGCM, tests/vault/device_unlock_record.py) into
// the granted identity, and unlocks; every field of the text and record
// changed is refused alike, records sealed outside with a valid tag are
// refused for what they hold, and no secret is left in released memory.

#include "core/vault/device_unlock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "core/vault/device_grant.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_structure.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "tests/support/failing_random.hpp"
#include "vault/device_unlock_record.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::kCheapest;
using test::kNow;

// A createdAt of 20 characters makes a record of 230 bytes, whose text's last
// character carries two spare bits.
constexpr std::string_view kCreatedAt = "2024-01-02T03:04:05Z";

struct Enrolled {
  UnlockedVaultV3 vault;
  SecureString file;  // the vault's text
  std::string text;   // its identity's enrolment text
};

// Built on the first call and shared from then on, so it is handed out const; a test that needs a
// changed file parses its own copy from the text. The enrolment has to be made before the vault is
// moved into the result, because it reads the vault's id and identity.
const Enrolled& enrolled() {
  static const Enrolled e = [] {
    auto document = parse_vault_plaintext(
        R"({"version":1,"id":"d","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",)"
        R"("items":[{"id":"i1","name":"Mail","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}],)"
        R"("folders":[],"settings":{}})");
    UnlockedVaultV3 vault =
        detail::create_vault_v3_with(kCheapest, document.value(), as_bytes(std::string_view("pw")), std::nullopt,
                                     test::new_identity(kCreatedAt), kNoReopeningBound, system_random_source())
            .value();
    SecureString file = test::file_text(vault.file);
    auto result = handle_device_unlock_enroll(vault.vault_id.view(), vault.device_identity, system_random_source());
    std::string text(result.value().enrollment_base64.view());
    return Enrolled{std::move(vault), std::move(file), std::move(text)};
  }();
  return e;
}

VaultFileV3 file_of(std::string_view text) { return std::get<VaultFileV3>(inspect_vault(text).value()); }

Result<OpenedVault, CoreError> unlock(std::string_view text, std::string_view file = {}) {
  return handle_device_unlock_unlock(file_of(file.empty() ? enrolled().file.view() : file), text, kNow,
                                     system_random_source());
}

std::string outside(const std::string& arguments) { return tolvane::test::run_device_unlock_record(arguments); }

std::string hex_of(ByteSpan bytes) { return hex_encode(bytes); }

std::string blob_hex(const DeviceIdentity& identity) { return hex_of(encode_device_identity(identity).value()); }

std::string text_of(const SecureBytes& record) { return base64url_encode(record); }
SecureBytes record_of(std::string_view text) { return base64url_decode(text).value(); }

TEST(DeviceUnlock, EnrolmentOpensOutsideIntoTheGrantedIdentityAndUnlocks) {
  const Enrolled& e = enrolled();
  const std::string answer = outside("open " + e.text);
  auto fields = parse_json_value(answer);
  ASSERT_TRUE(fields.ok()) << answer;
  const DeviceGrantV3& grant = e.vault.file.header.devices.at(0);
  auto field = [&](std::string_view name) { return std::string(fields->find(name)->as_string()->view()); };
  EXPECT_EQ(field("vaultId"), e.vault.vault_id.view());
  EXPECT_EQ(field("deviceId"), grant.device_id.view());
  EXPECT_EQ(field("blobDeviceId"), grant.device_id.view());
  EXPECT_EQ(field("createdAt"), grant.created_at.view());
  EXPECT_EQ(field("encryptionPublicKey"), grant.encryption_public_key.view());
  EXPECT_EQ(field("signingPublicKey"), grant.signing_public_key.view());

  auto opened = unlock(e.text);
  ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.error().kind);
  EXPECT_EQ(opened->vault.device_identity.device_id.view(), grant.device_id.view());
  EXPECT_EQ(opened->vault.device_identity.encryption_public_key.view(), grant.encryption_public_key.view());
  EXPECT_TRUE(crypto::constant_time_equal(opened->vault.root_key, e.vault.root_key));
  EXPECT_EQ(opened->document.items.size(), 1u);

  // Every enrolment draws its own key and nonce; each text keeps working.
  auto again = handle_device_unlock_enroll(e.vault.vault_id.view(), e.vault.device_identity, system_random_source());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->enrollment_base64.view(), e.text);
  EXPECT_TRUE(unlock(again->enrollment_base64.view()).ok());
}

// An identifier is 16 bytes written as 22 base64url characters. These carry 132 bits for 128, so
// the last four must be zero: a final `w` (48, binary 110000) passes and a final `x` (49, binary
// 110001) is refused. The other refused rows are one character short, one too long, a symbol of
// plain base64, padding and the empty text.
TEST(DeviceUnlock, IdentifierShapes) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"AAECAwQFBgcICQoLDA0ODw", true},   {"_-_-_-_-_-_-_-_-_-_-_w", true},  {"AAECAwQFBgcICQoLDA0OD", false},
      {"AAECAwQFBgcICQoLDA0ODwA", false}, {"AAECAwQFBgcICQoLDA0ODx", false},  // spare bits
      {"AAECAwQFBgcICQoLDA0OD+", false},  {"AAECAwQFBgcICQoLDA0OD=", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_device_unlock_identifier(c.text).ok(), c.valid) << c.text;
  }
  const Enrolled& e = enrolled();
  for (std::string_view vault_id : {std::string_view("vault-A"), std::string_view("AAECAwQFBgcICQoLDA0ODx")}) {
    auto refused = handle_device_unlock_enroll(vault_id, e.vault.device_identity, system_random_source());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), CoreError::invalid_input("invalid device-unlock identifier"));
  }
}

TEST(DeviceUnlock, EnrolmentDrawsKeyThenNonceAndAFailedDrawIsARandomFailure) {
  const Enrolled& e = enrolled();
  testing::FailingRandom random;
  ASSERT_TRUE(handle_device_unlock_enroll(e.vault.vault_id.view(), e.vault.device_identity, random).ok());
  ASSERT_EQ(random.draws(), 2u);
  // With k = 1 the key draw fails; with k = 2 the key is drawn and the nonce draw fails. The count
  // is reset first because the enrolment before it has already used draws.
  for (std::size_t k = 1; k <= 2; ++k) {
    random.reset_draws();
    random.fail_from(k);
    auto refused = handle_device_unlock_enroll(e.vault.vault_id.view(), e.vault.device_identity, random);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, CoreErrorKind::RandomFailure);
  }
}

// The record's length field (offset 99), big-endian.
void set_sealed_size(SecureBytes& record, std::uint32_t n) {
  // Offset 99 takes the highest byte. For n = 127, the right value for a 230-byte record, the
  // shifts 24, 16, 8 and 0 give 00 00 00 7F. The record must already be at least 103 bytes long.
  for (std::size_t i = 0; i < 4; ++i) record[99 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
}

struct TextTamper {
  const char* name;
  std::function<std::string(const std::string& text)> edit;
};

// Turns a change of record bytes into a change of text: decode, edit, encode again. The result is
// well-formed base64url, so a refusal comes from the record and not from its spelling. `edit` is
// captured by value because the returned function outlives this call.
std::function<std::string(const std::string&)> on_record(std::function<void(SecureBytes&)> edit) {
  return [edit](const std::string& text) {
    SecureBytes record = record_of(text);
    edit(record);
    return text_of(record);
  };
}

// The offsets used below follow from the record's layout: magic at 0 to 7, version at 8, a length
// at 9 with the 22-character vault id at 10 to 31, a length at 32 with the device id at 33 to 54,
// the key at 55 to 86, the nonce at 87 to 98, n at 99 to 102, and from 103 the sealed bytes, which
// end in the tag.
TEST(DeviceUnlock, EveryChangedFieldIsTheSameRefusal) {
  const std::string base64url_symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // For the 230-byte record the true n is 230 - 103 = 127, so size - 102 claims one byte too many
  // (128) and size - 104 one too few (126). The largest n is there for the sum: in 32-bit
  // arithmetic 103 + 0xFFFFFFFF wraps round to 102.
  const std::vector<TextTamper> cases = {
      {"empty text", [](const std::string&) { return std::string(); }},
      {"8,193 characters", [](const std::string&) { return std::string(8193, 'A'); }},
      {"8,192 characters decode past 4,096 bytes", [](const std::string&) { return std::string(8192, 'A'); }},
      {"padding", [](const std::string& t) { return t + "="; }},
      {"spare bits",
       [&](const std::string& t) {
         std::string s = t;
         // The last three characters hold 18 bits for two bytes, so the final symbol of a valid
         // text has an index divisible by four. Setting bit 0, as from `A` (0) to `B` (1), keeps
         // the decoded bytes and makes a second spelling of the same record, which must be
         // refused.
         s.back() = base64url_symbols[base64url_symbols.find(s.back()) | 1];
         return s;
       }},
      {"plus", [](const std::string& t) { return "+" + t.substr(1); }},
      {"magic", on_record([](SecureBytes& r) { r[0] ^= 1; })},
      {"version", on_record([](SecureBytes& r) { r[8] = 2; })},
      {"vault id length", on_record([](SecureBytes& r) { r[9] = 21; })},
      {"vault id not base64url", on_record([](SecureBytes& r) { r[10] = '!'; })},
      {"another vault id", on_record([](SecureBytes& r) { r[10] = r[10] == 'A' ? 'B' : 'A'; })},
      {"device id length", on_record([](SecureBytes& r) { r[32] = 23; })},
      {"device id with spare bits", on_record([](SecureBytes& r) { r[54] = 'x'; })},
      {"another device id", on_record([](SecureBytes& r) { r[33] = r[33] == 'A' ? 'B' : 'A'; })},
      {"key", on_record([](SecureBytes& r) { r[55] ^= 1; })},
      {"nonce", on_record([](SecureBytes& r) { r[98] ^= 0x80; })},
      {"sealed byte", on_record([](SecureBytes& r) { r[103] ^= 1; })},
      {"tag", on_record([](SecureBytes& r) { r[r.size() - 1] ^= 1; })},
      {"n + 1", on_record([](SecureBytes& r) { set_sealed_size(r, static_cast<std::uint32_t>(r.size() - 102)); })},
      {"n - 1", on_record([](SecureBytes& r) { set_sealed_size(r, static_cast<std::uint32_t>(r.size() - 104)); })},
      {"n largest", on_record([](SecureBytes& r) { set_sealed_size(r, 0xFFFF'FFFFu); })},
      {"trailing byte", on_record([](SecureBytes& r) { r.push_back(0); })},
      {"119 bytes, n 16", on_record([](SecureBytes& r) {
         // Sixteen sealed bytes are the length of a tag alone, with nothing left for an identity.
         // n is set to match, since 103 + 16 = 119, so a disagreement between n and the size
         // cannot be what refuses this record.
         r.resize(119);
         set_sealed_size(r, 16);
       })},
      {"header only", on_record([](SecureBytes& r) { r.resize(103); })},
  };
  const std::string& text = enrolled().text;
  ASSERT_EQ(record_of(text).size() % 3, 2u);  // the spare-bits row needs them
  ASSERT_TRUE(unlock(text).ok());
  for (const TextTamper& c : cases) {
    const std::string changed = c.edit(text);
    // Catches a row whose edit happens to change nothing. For the same reason the id rows write
    // `B` where the character is already `A`.
    ASSERT_NE(changed, text) << c.name;
    auto refused = unlock(changed);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().kind, CoreErrorKind::GenericUnlock) << c.name;
  }
}

TEST(DeviceUnlock, RecordSizeLimitIsExact) {
  const std::string& text = enrolled().text;
  for (std::size_t size : {std::size_t{4096}, std::size_t{4097}}) {
    // The record is grown with filler and n is made to fit (4096 - 103 = 3993), so its size is
    // what the reader has to judge. The texts come to 5,462 and 5,463 characters, well below the
    // 8,192 tried above, so the limit met here is the one on bytes.
    SecureBytes record = record_of(text);
    record.resize(size, 0x5A);
    set_sealed_size(record, static_cast<std::uint32_t>(size - 103));
    EXPECT_EQ(read_device_unlock_enrollment(text_of(record)).ok(), size == 4096) << size;
    auto refused = unlock(text_of(record));  // the tag no longer fits either way
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, CoreErrorKind::GenericUnlock);
  }
}

TEST(DeviceUnlock, RecordsSealedOutsideAreJudgedByWhatTheyHold) {
  const Enrolled& e = enrolled();
  const std::string vault_id(e.vault.vault_id.view());
  const std::string device_id(e.vault.device_identity.device_id.view());
  const DeviceIdentity stranger = test::new_identity(kCreatedAt);
  const std::string stranger_id(stranger.device_id.view());
  std::string unreadable = blob_hex(e.vault.device_identity);
  unreadable[17] = '2';  // version 2

  // These records carry a valid tag, so the tag is not what refuses the false rows. They fail on
  // the vault id against the file, the id inside the blob against the one in the header, the
  // reading of the blob, and the search for a grant. In the last row both ids name the stranger
  // and agree, which leaves the missing grant as the reason.
  const struct {
    const char* name;
    std::string vault_id, device_id, blob;
    bool opens;
  } cases[] = {
      {"this identity, sealed outside", vault_id, device_id, blob_hex(e.vault.device_identity), true},
      {"another vault", "AAECAwQFBgcICQoLDA0ODw", device_id, blob_hex(e.vault.device_identity), false},
      {"another device inside", vault_id, device_id, blob_hex(stranger), false},
      {"a blob the identity reader refuses", vault_id, device_id, unreadable, false},
      {"an identity without a grant", vault_id, stranger_id, blob_hex(stranger), false},
  };
  for (const auto& c : cases) {
    const std::string text = outside("seal " + c.vault_id + " " + c.device_id + " " + c.blob);
    auto opened = unlock(text);
    ASSERT_EQ(opened.ok(), c.opens) << c.name << ": " << text;
    if (!c.opens) {
      EXPECT_EQ(opened.error().kind, CoreErrorKind::GenericUnlock) << c.name;
    }
  }
}

TEST(DeviceUnlock, TheFileGrantDecidesAfterTheRecord) {
  const Enrolled& e = enrolled();
  auto with_grant = [&](const std::function<void(DeviceGrantV3&)>& edit) {
    VaultFileV3 file = file_of(e.file.view());
    edit(file.header.devices.at(0));
    return test::file_text(file);
  };
  const SecureString off_curve = with_grant([](DeviceGrantV3& g) {
    SecureBytes spki = base64url_decode(g.root_key_grant->ephemeral_public_key.view()).value();
    spki[spki.size() - 1] ^= 1;  // y no longer on the curve
    g.root_key_grant->ephemeral_public_key = base64url_encode_secret(spki);
  });
  const SecureString created_at =
      with_grant([](DeviceGrantV3& g) { g.created_at = SecureString(std::string_view("2024-01-02T03:04:06Z")); });
  const SecureString revoked = with_grant([](DeviceGrantV3& g) {
    g.status = SecureString(std::string_view("revoked"));
    g.revoked_at = SecureString(std::string_view("2025-01-01T00:00:00Z"));
    g.root_key_grant.reset();
  });

  // The rows hold references to the three texts above, which therefore have to outlive the loop. A
  // damaged key in the grant is reported as a corrupt vault, while a grant that no longer fits the
  // enrolled identity, being one second younger or revoked, gets the generic refusal.
  const struct {
    const char* name;
    const SecureString& file;
    CoreErrorKind kind;
  } cases[] = {
      {"off-curve ephemeral key", off_curve, CoreErrorKind::CorruptVault},
      {"another createdAt", created_at, CoreErrorKind::GenericUnlock},
      {"revoked grant", revoked, CoreErrorKind::GenericUnlock},
  };
  for (const auto& c : cases) {
    auto refused = unlock(e.text, c.file.view());
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_EQ(refused.error().kind, c.kind) << c.name;
  }
}

TEST(DeviceUnlock, ActiveGrantMatchIsTheGrantOpeningsMatch) {
  const DeviceIdentity identity = test::new_identity();
  const DeviceIdentity other = test::new_identity();
  const Enrolled& e = enrolled();
  const DeviceRootGrantV3& root = *e.vault.file.header.devices.at(0).root_key_grant;
  // Makes a matching grant and then applies the row's edit. The root grant is cloned from the
  // shared vault and was not made for this identity; that does no harm, because the match needs
  // one to be present and the refused rows stop before it would be opened.
  auto granted = [&](const std::function<void(DeviceGrantV3&)>& edit) {
    DeviceGrantV3 grant = test::grant_for(identity);
    grant.root_key_grant = DeviceRootGrantV3{root.kdf.clone(),       root.ephemeral_public_key.clone(),
                                             root.hkdf_salt.clone(), root.cipher.clone(),
                                             root.nonce.clone(),     root.ciphertext.clone()};
    edit(grant);
    return grant;
  };
  const struct {
    const char* name;
    std::function<void(DeviceGrantV3&)> edit;
    bool found;
  } cases[] = {
      {"active, both keys, root grant", [](DeviceGrantV3&) {}, true},
      {"revoked", [](DeviceGrantV3& g) { g.status = SecureString(std::string_view("revoked")); }, false},
      {"status in capitals", [](DeviceGrantV3& g) { g.status = SecureString(std::string_view("Active")); }, false},
      {"no root grant", [](DeviceGrantV3& g) { g.root_key_grant.reset(); }, false},
      {"other encryption key", [&](DeviceGrantV3& g) { g.encryption_public_key = other.encryption_public_key.clone(); },
       false},
      {"other signing key", [&](DeviceGrantV3& g) { g.signing_public_key = other.signing_public_key.clone(); }, false},
      {"other device", [&](DeviceGrantV3& g) { g.device_id = other.device_id.clone(); }, false},
  };
  for (const auto& c : cases) {
    std::vector<DeviceGrantV3> grants;
    // The other device's grant comes first, so a match has to pass over it and return the address
    // of the second element. In the refused rows the null check below also rules out that the
    // first grant was returned instead.
    grants.push_back(test::grant_for(other));
    grants.push_back(granted(c.edit));
    const DeviceGrantV3* found = find_active_device_grant(grants, identity);
    EXPECT_EQ(found == &grants[1], c.found) << c.name;
    EXPECT_EQ(found != nullptr, c.found) << c.name;
    // The opening refuses exactly what the match refuses, before any cryptography.
    if (!c.found) {
      EXPECT_EQ(open_device_grant(e.vault.vault_id.view(), grants, identity).error().kind, CoreErrorKind::GenericUnlock)
          << c.name;
    }
  }
}

TEST(DeviceUnlock, NoSecretIsLeftInReleasedMemory) {
  // The shared vault and the copies to compare with are made before a probe window opens; built
  // inside one, they would add their own releases to those under examination.
  const Enrolled& e = enrolled();
  const SecureBytes blob = encode_device_identity(e.vault.device_identity).value();
  const DeviceIdentity stranger = test::new_identity(kCreatedAt);
  const SecureBytes stranger_blob = encode_device_identity(stranger).value();
  // A record sealed here whose identity names another device than its header.
  const std::string mismatched =
      outside("seal " + std::string(e.vault.vault_id.view()) + " " +
              std::string(e.vault.device_identity.device_id.view()) + " " + hex_of(stranger_blob));

  std::string fresh;
  // The result is destroyed inside the window, so the memory it gives back is examined too.
  // `fresh` is declared outside because its text is needed afterwards and must not be released
  // here.
  const auto enrol = testing::released_during([&] {
    auto result = handle_device_unlock_enroll(e.vault.vault_id.view(), e.vault.device_identity, system_random_source());
    fresh = std::string(result.value().enrollment_base64.view());
  });
  // A probe that saw no released blocks would find no secret either, and the checks below would
  // pass without showing anything.
  EXPECT_GT(enrol.blocks(), 0u);
  const SecureBytes record = record_of(fresh);
  // The parts are looked for on their own as well, because a released buffer may have held just
  // the key, or the bytes from the nonce on, without the whole record. The spans point into
  // `record` and `blob`, which must stay alive and unchanged while they are used.
  const ByteSpan key(record.data() + 55, 32);
  const ByteSpan nonce_and_sealed(record.data() + 87, record.size() - 87);
  const ByteSpan scalars(blob.data() + blob.size() - 64, 64);
  for (ByteSpan secret : {ByteSpan(blob), ByteSpan(record), key, nonce_and_sealed, scalars}) {
    EXPECT_FALSE(enrol.holds(secret));
  }

  const SecureBytes mismatched_record = record_of(mismatched);
  const ByteSpan stranger_scalars(stranger_blob.data() + stranger_blob.size() - 64, 64);
  // The second record decrypts, so it is refused after the stranger's identity has been in memory
  // in clear. The third has its last three characters replaced, which hold the last two bytes of
  // the tag. Both `AAA` and `QAA` leave the spare bits zero, so the text still decodes and the
  // refusal falls to the tag.
  const struct {
    const char* name;
    std::string text;
    bool opens;
    std::vector<ByteSpan> secrets;
  } cases[] = {
      {"unlock", fresh, true, {ByteSpan(blob), ByteSpan(record), key, nonce_and_sealed, scalars}},
      {"refused identity",
       mismatched,
       false,
       {ByteSpan(stranger_blob), stranger_scalars, ByteSpan(mismatched_record),
        ByteSpan(mismatched_record.data() + 55, 32)}},
      {"tag mismatch",
       fresh.substr(0, fresh.size() - 3) + (fresh.substr(fresh.size() - 3) == "AAA" ? "QAA" : "AAA"),
       false,
       {ByteSpan(record), key}},
  };
  for (const auto& c : cases) {
    bool opened = false;
    const auto released = testing::released_during([&] { opened = unlock(c.text).ok(); });
    EXPECT_EQ(opened, c.opens) << c.name;
    EXPECT_FALSE(released.overflowed()) << c.name;
    for (ByteSpan secret : c.secrets) EXPECT_FALSE(released.holds(secret)) << c.name;
  }
}

}  // namespace
}  // namespace tolvane::core
