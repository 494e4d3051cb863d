// A vault's life in core: created from a document, written, read back,
// opened with the credentials or with the creating device's grant; wrong
// credentials and every authenticated field changed are refused, and the
// outside decryptor opens what creation hands out.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>

#include "core/vault/device_grant.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/codec.hpp"
#include "support/json/json_writer.hpp"
#include "vault/outside_decryptor.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using test::document_text;
using test::file_text;
using test::kCheapest;
using test::reread;

// The fraction and the +00:00 offset are deliberate: later checks compare this text character by
// character, so a library that rewrote it to whole seconds or to a Z suffix would be caught.
constexpr std::string_view kNowWithFraction = "2025-05-06T07:08:09.5+00:00";
// The last two bytes are one accented letter in UTF-8, written as escapes so that the password
// bytes don't depend on how the source file is encoded. A plain "e" in their place is the wrong
// password further down.
constexpr std::string_view kAccentedPassword = "correct horse \xC3\xA9";

// The ids are out of order (i2 before i1) so that sorting the items would show up as a changed
// document, and the two top-level times differ so that swapping them would show too.
// CreationRefusesBeforeDrawing searches this text for "version":1 and for the name member of i2,
// so keep both spellings, without added spaces.
constexpr std::string_view kDocument = R"({"version":1,"id":"doc-1","createdAt":"2024-01-01T00:00:00Z",
  "updatedAt":"2024-01-02T00:00:00Z",
  "items":[{"id":"i2","name":"Second","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"},
           {"id":"i1","name":"Mail \u00e9","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z",
            "username":"me@example.test","tags":["work"]}],
  "folders":[{"id":"f1","name":"F","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"}],
  "settings":{"recovery":{"trashRetentionDays":30}}})";

// Parses anew on each call, because creation takes the document as an rvalue. It throws because
// ASSERT macros work only in functions returning void; GoogleTest reports the exception as a
// failure of the running test.
TolvaneVaultPlaintext parsed_document(std::string_view text = kDocument) {
  auto parsed = parse_vault_plaintext(text);
  if (!parsed) throw std::runtime_error("bad test document");
  return std::move(*parsed);
}

// Goes through the detail entry point because that one accepts the kCheapest parameters as an
// argument, which create_vault_v3 doesn't take. Document and password are fixed, so two results
// differ only by the key file and by what was drawn at random.
UnlockedVaultV3 create(Keyfile keyfile = std::nullopt) {
  return detail::create_vault_v3_with(kCheapest, parsed_document(), as_bytes(kAccentedPassword), keyfile, std::nullopt,
                                      kNoReopeningBound, system_random_source())
      .value();
}

// inspect_vault also runs the structure check, so text that breaks a rule throws here and doesn't
// reach the unlock under test. A legacy file would make std::get throw as well. Tests that need a
// malformed file must therefore edit the result afterwards.
VaultFileV3 read_v3(std::string_view text) {
  auto file = inspect_vault(text);
  if (!file) throw std::runtime_error("vault text refused");
  return std::get<VaultFileV3>(std::move(*file));
}

// A copy through the writer and the reader, without the structure check.

// A file built by creation is built once for the whole suite.
struct Created {
  // Members are initialised in the order they are declared, and each one feeds the next: the key
  // file goes into the vault, and the vault's file into the text. Reordering them would read a
  // member before it exists.
  std::vector<std::uint8_t> keyfile{9, 8, 7};
  UnlockedVaultV3 vault = create(keyfile);
  SecureString text = file_text(vault.file);
};
// The static is built on the first call and shared by later ones, so the key derivation of
// creation isn't paid for in each test. It is const because tests must not affect each other; one
// that wants to change the file reads its own copy from the text.
const Created& created() {
  static const Created c;
  return c;
}

TEST(VaultLifecycle, CreatedFileReopensToTheSameDocument) {
  const Created& c = created();
  const VaultFileV3& file = c.vault.file;
  // Creation is given no current time. Both header times come from the document, and so does the
  // creation time of the new device identity checked below.
  EXPECT_EQ(file.header.created_at.view(), "2024-01-01T00:00:00Z");
  EXPECT_EQ(file.header.updated_at.view(), "2024-01-02T00:00:00Z");
  ASSERT_EQ(file.header.devices.size(), 1u);
  EXPECT_EQ(file.header.devices[0].device_id.view(), c.vault.device_identity.device_id.view());
  EXPECT_EQ(c.vault.device_identity.created_at.view(), "2024-01-01T00:00:00Z");
  EXPECT_TRUE(file.attachments.empty());
  EXPECT_EQ(file.records.size(), 5u);  // metadata, settings, two items, a folder

  // Starting from the text and not from the file in memory puts the writer, the reader and the
  // structure check into the round trip along with the decryption.
  auto opened = open_vault_v3(read_v3(c.text.view()), as_bytes(kAccentedPassword), c.keyfile, std::nullopt,
                              kNowWithFraction, system_random_source());
  ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.error().kind);
  // Both documents are compared as written text, so a difference in order or in a field fails
  // here, including the order of i2 and i1.
  EXPECT_EQ(document_text(opened->document).view(), document_text(parsed_document()).view());
  EXPECT_EQ(opened->vault.vault_id.view(), c.vault.vault_id.view());
  EXPECT_TRUE(crypto::constant_time_equal(opened->vault.root_key, c.vault.root_key));
  EXPECT_EQ(opened->vault.record_map, c.vault.record_map);
  // A password unlock always starts with a new device, created now.
  EXPECT_NE(opened->vault.device_identity.device_id.view(), c.vault.device_identity.device_id.view());
  // The identity carries the time argument exactly as passed, with its fraction and offset.
  EXPECT_EQ(opened->vault.device_identity.created_at.view(), kNowWithFraction);
}

// Both vaults hold the same document under the same password, so equal ids, root keys or salts
// would mean that creation had reused a value or derived it from its input.
TEST(VaultLifecycle, TwoCreationsShareNothingRandom) {
  const UnlockedVaultV3 a = create();
  const Created& b = created();
  EXPECT_NE(a.vault_id.view(), b.vault.vault_id.view());
  EXPECT_FALSE(crypto::constant_time_equal(a.root_key, b.vault.root_key));
  EXPECT_NE(a.file.header.credential_wrap.salt_pw.view(), b.vault.file.header.credential_wrap.salt_pw.view());
  EXPECT_NE(a.device_identity.device_id.view(), b.vault.device_identity.device_id.view());
}

// Whichever part of the credentials is wrong, the error kind is the same, so the caller can't
// learn from it whether the password or the key file was at fault. The file is intact in each
// case, which is why the answer is not CorruptVault.
TEST(VaultLifecycle, WrongCredentialsAreOneAnswer) {
  const Created& c = created();
  // A span over this empty vector is a key file that is present with zero bytes, unlike nullopt,
  // which means no key file. The vector has to outlive the table, since the span only points to
  // it.
  const std::vector<std::uint8_t> empty;
  struct Case {
    const char* name;
    std::string_view password;
    Keyfile keyfile;
  };
  // Each row has one wrong part and keeps the other right. The last row cuts the key file {9, 8,
  // 7} down to {9, 8}, so a matching prefix must not be enough.
  const std::vector<Case> cases = {
      {"wrong password", "correct horse e", c.keyfile},
      {"no key file", kAccentedPassword, std::nullopt},
      {"empty key file", kAccentedPassword, std::span<const std::uint8_t>(empty)},
      {"other key file", kAccentedPassword, std::span<const std::uint8_t>(c.keyfile).first(2)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto opened = open_vault_v3(read_v3(c.text.view()), as_bytes(k.password), k.keyfile, std::nullopt, kNowWithFraction,
                                system_random_source());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, CoreErrorKind::GenericUnlock);
  }
  // An empty key file is a key file: a vault made without one refuses it.
  const UnlockedVaultV3 plain = create();
  // This is the reverse of the table's "empty key file" row: here the vault was made with nullopt
  // and is opened with zero bytes. If creation and opening treated the two as equal, this would
  // succeed.
  auto with_empty = open_vault_v3(reread(plain.file), as_bytes(kAccentedPassword), std::span<const std::uint8_t>(empty),
                                  std::nullopt, kNowWithFraction, system_random_source());
  ASSERT_FALSE(with_empty.ok());
  EXPECT_EQ(with_empty.error().kind, CoreErrorKind::GenericUnlock);
}

TEST(VaultLifecycle, CreationRefusesBeforeDrawing) {
  const std::string long_password(1025, 'p');
  // With 1025 bytes, the password is one byte over 1024. The whole error is compared, message
  // included, so the refusal can't be confused with another invalid input.
  auto too_long = create_vault_v3(parsed_document(), as_bytes(long_password), std::nullopt, std::nullopt,
                                  kNoReopeningBound, system_random_source());
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), CoreError::invalid_input("password too long"));

  std::string with_history(kDocument);
  // The 16 characters replaced are the name member with its comma, put back with a history after
  // it. The only attachment in the document sits in an old snapshot of the item, and no bytes are
  // supplied for it, so creation has to look for attachments in history as well as in current
  // items. If the searched text were gone, find would return npos and replace would throw.
  with_history.replace(with_history.find(R"("name":"Second",)"), 16,
                       R"("name":"Second","history":[{"id":"h","capturedAt":"2024-01-01T00:00:00Z",
      "reason":"updated","item":{"id":"i2","name":"Old","createdAt":"x","updatedAt":"y",
      "attachments":[{"id":"a","name":"n","mimeType":"","createdAt":"c","size":1}]}}],)");
  auto refused = create_vault_v3(parsed_document(with_history), as_bytes(kAccentedPassword), std::nullopt, std::nullopt,
                                 kNoReopeningBound, system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), CoreError::invalid_input("new vault attachment bytes are missing"));

  std::string version_two(kDocument);
  version_two.replace(version_two.find(R"("version":1)"), 11, R"("version":2)");
  // Two things are wrong here: the document version is 2 and the password is too long. The answer
  // is CorruptVault, which fixes the order of the checks: the document is judged before the
  // password.
  auto corrupt = create_vault_v3(parsed_document(version_two), as_bytes(long_password), std::nullopt, std::nullopt,
                                 kNoReopeningBound, system_random_source());
  ASSERT_FALSE(corrupt.ok());
  EXPECT_EQ(corrupt.error().kind, CoreErrorKind::CorruptVault);
}

TEST(VaultLifecycle, DeviceUnlockKeepsTheGrantedIdentity) {
  const Created& c = created();
  // The identity goes through its encoded form and back before it is used, so this also tests that
  // the encoding keeps what a device needs to open its grant.
  auto blob = encode_device_identity(c.vault.device_identity);
  ASSERT_TRUE(blob.ok());
  auto opened = unlock_with_device(read_v3(c.text.view()), parse_device_identity(*blob).value(), kNowWithFraction,
                                   system_random_source());
  ASSERT_TRUE(opened.ok()) << static_cast<int>(opened.error().kind);
  // This is where the two ways in differ: a password unlock brings a new device id, while a device
  // unlock goes on with the identity it was given.
  EXPECT_EQ(opened->vault.device_identity.device_id.view(), c.vault.device_identity.device_id.view());
  EXPECT_TRUE(crypto::constant_time_equal(opened->vault.root_key, c.vault.root_key));

  // Another identity has no grant: refused before any cryptography.
  auto stranger = unlock_with_device(read_v3(c.text.view()),
                                     generate_device_identity(kNowWithFraction, system_random_source()).value(),
                                     kNowWithFraction, system_random_source());
  // The kind is the one a wrong password gets, not a separate "unknown device" answer.
  ASSERT_FALSE(stranger.ok());
  EXPECT_EQ(stranger.error().kind, CoreErrorKind::GenericUnlock);
}

// One edit to a good file and the answer expected from each way of opening it. Both ways are
// recorded because they read different parts of the header, so one edit can stop one of them and
// leave the other working.
struct Tamper {
  const char* name;
  std::function<void(VaultFileV3&)> edit;
  std::optional<CoreErrorKind> password_answer;  // nothing: still opens
  // As with the password, no value means that the device unlock still succeeds.
  std::optional<CoreErrorKind> device_answer;
};

// Flips the first symbol of a base64url text to another valid one.
void flip(SecureString& text) {
  // The first symbol is used because all six of its bits belong to the first byte, so the decoded
  // value changes while its length stays the same. The last symbol may hold spare bits, and
  // changing those could make the text invalid instead. 'A' becomes 'B', and anything else becomes
  // 'A', so the result differs in both cases. The text must not be empty.
  std::string s(text.view());
  s[0] = s[0] == 'A' ? 'B' : 'A';
  text = SecureString(std::string_view(s));
}

TEST(VaultLifecycle, TamperTable) {
  using K = CoreErrorKind;
  // The return type is spelled out as a reference; without it the lambda would return a copy and
  // the edit would be lost.
  auto wrap = [](VaultFileV3& f) -> CredentialWrapV3& { return f.header.credential_wrap; };
  // Dereferences the grant of the first device, which a created file has: creation writes one
  // device entry, and its grant is what DeviceUnlockKeepsTheGrantedIdentity opens.
  auto grant = [](VaultFileV3& f) -> DeviceRootGrantV3& { return *f.header.devices[0].root_key_grant; };
  // The expected kinds show where an edit is noticed. A changed wrap stops only the password. A
  // changed grant fails the device with GenericUnlock, while the password still yields the root
  // key and the mismatch appears afterwards as CorruptVault. Malformed values, such as an unknown
  // kdf word or an 11-byte nonce, are CorruptVault both ways. A time cost of 4 is within the
  // permitted range, so it leads to a wrong key and not to a structural error.
  const std::vector<Tamper> cases = {
      {"untouched", [](auto&) {}, std::nullopt, std::nullopt},
      {"wrap ciphertext", [&](auto& f) { flip(wrap(f).ciphertext); }, K::GenericUnlock, std::nullopt},
      {"wrap nonce", [&](auto& f) { flip(wrap(f).nonce); }, K::GenericUnlock, std::nullopt},
      {"wrap hkdf salt", [&](auto& f) { flip(wrap(f).hkdf_salt); }, K::GenericUnlock, std::nullopt},
      {"wrap time cost", [&](auto& f) { wrap(f).kdf_params.time_cost = 4; }, K::GenericUnlock, std::nullopt},
      {"header vault id", [](auto& f) { flip(f.header.vault_id); }, K::GenericUnlock, K::GenericUnlock},
      {"header updatedAt",
       [](auto& f) { f.header.updated_at = SecureString(std::string_view("2030-01-01T00:00:00Z")); }, K::CorruptVault,
       K::CorruptVault},
      {"header createdAt (not bound)",
       [](auto& f) { f.header.created_at = SecureString(std::string_view("2030-01-01T00:00:00Z")); }, std::nullopt,
       std::nullopt},
      {"suite", [](auto& f) { f.header.cipher_suite = SecureString(std::string_view("P3")); }, K::CorruptVault,
       K::CorruptVault},
      {"record ciphertext", [](auto& f) { flip(f.records[0].ciphertext); }, K::CorruptVault, K::CorruptVault},
      {"record signature", [](auto& f) { flip(f.records[1].signature); }, K::CorruptVault, K::CorruptVault},
      {"record timestamp", [](auto& f) { f.records[2].timestamp = SecureString(std::string_view("x")); },
       K::CorruptVault, K::CorruptVault},
      {"record dropped", [](auto& f) { f.records.pop_back(); }, K::CorruptVault, K::CorruptVault},
      {"manifest ciphertext", [](auto& f) { flip(f.manifest.ciphertext); }, K::CorruptVault, K::CorruptVault},
      {"manifest nonce", [](auto& f) { flip(f.manifest.nonce); }, K::CorruptVault, K::CorruptVault},
      {"grant createdAt", [](auto& f) { f.header.devices[0].created_at = SecureString(std::string_view("y")); },
       K::CorruptVault, K::GenericUnlock},
      {"grant ciphertext", [&](auto& f) { flip(grant(f).ciphertext); }, K::CorruptVault, K::GenericUnlock},
      {"grant nonce", [&](auto& f) { flip(grant(f).nonce); }, K::CorruptVault, K::GenericUnlock},
      {"grant hkdf salt", [&](auto& f) { flip(grant(f).hkdf_salt); }, K::CorruptVault, K::GenericUnlock},
      {"grant ephemeral key malformed", [&](auto& f) { flip(grant(f).ephemeral_public_key); }, K::CorruptVault,
       K::CorruptVault},
      {"grant ephemeral key another point",
       [&](auto& f) { grant(f).ephemeral_public_key = f.header.devices[0].signing_public_key.clone(); },
       K::CorruptVault, K::GenericUnlock},
      {"grant kdf word", [&](auto& f) { grant(f).kdf = SecureString(std::string_view("ecdh-p384-hkdf-sha-256")); },
       K::CorruptVault, K::CorruptVault},
      {"grant encryption key", [](auto& f) { flip(f.header.devices[0].encryption_public_key); }, K::CorruptVault,
       K::GenericUnlock},
      {"grant signing key", [](auto& f) { flip(f.header.devices[0].signing_public_key); }, K::CorruptVault,
       K::GenericUnlock},
      {"grant deviceId", [](auto& f) { flip(f.header.devices[0].device_id); }, K::CorruptVault, K::GenericUnlock},
      {"grant nonce 11 bytes",
       [&](auto& f) { grant(f).nonce = SecureString(base64url_encode(std::vector<std::uint8_t>(11))); },
       K::CorruptVault, K::CorruptVault},
      {"grant status revoked",
       [](auto& f) {
         // All three fields change together because the structure rules require a revoked entry to
         // have a revokedAt and no grant. The file is then well formed, so the password path has
         // to notice the change by authentication, and the device finds no grant to open.
         f.header.devices[0].status = SecureString(std::string_view("revoked"));
         f.header.devices[0].revoked_at = SecureString(std::string_view("r"));
         f.header.devices[0].root_key_grant.reset();
       },
       K::CorruptVault, K::GenericUnlock},
  };
  const Created& c = created();
  // Encoded once and parsed again for each case, because every device unlock takes an identity of
  // its own.
  const SecureBytes blob = encode_device_identity(c.vault.device_identity).value();
  for (const Tamper& t : cases) {
    SCOPED_TRACE(t.name);
    // A fresh copy for each case keeps edits from adding up. The structure check in read_v3 sees
    // the intact text; the edit comes after it, so malformed files still get as far as the unlock
    // functions.
    VaultFileV3 edited = read_v3(c.text.view());
    t.edit(edited);
    // The password attempt gets a copy because the device attempt below needs the same edited
    // file, and moves it as its last use.
    auto by_password = open_vault_v3(reread(edited), as_bytes(kAccentedPassword), c.keyfile, std::nullopt,
                                     kNowWithFraction, system_random_source());
    EXPECT_EQ(by_password.ok(), !t.password_answer);
    // The kinds are compared only when a failure was both expected and seen. In the other cases
    // the line above has already reported any mismatch, and there would be no error or no expected
    // kind to read.
    if (!by_password.ok() && t.password_answer) {
      EXPECT_EQ(by_password.error().kind, *t.password_answer);
    }
    auto by_device = unlock_with_device(std::move(edited), parse_device_identity(blob).value(), kNowWithFraction,
                                        system_random_source());
    EXPECT_EQ(by_device.ok(), !t.device_answer);
    if (!by_device.ok() && t.device_answer) {
      EXPECT_EQ(by_device.error().kind, *t.device_answer);
    }
  }
}

TEST(VaultLifecycle, OutsideDecryptorOpensACreatedFileAndItsGrant) {
  const Created& c = created();
  // The request is one JSON object put together by hand. The vault text is already JSON and goes
  // in unquoted, while the password, the key file and the identity are added as JSON strings, the
  // last two in base64url because they are bytes.
  SecureString input = SecureString(std::string_view("{\"vault\":"));
  input.append(c.text.view());
  input.append(",\"password\":");
  append_json_string(input, kAccentedPassword);
  input.append(",\"keyfile\":");
  append_json_string(input, base64url_encode(c.keyfile));
  input.append(",\"devices\":[");
  append_json_string(input, base64url_encode_secret(encode_device_identity(c.vault.device_identity).value()).view());
  input.append("],\"document\":");
  // The same document the vault was created from, written as JSON straight into the request, so it
  // needs no quoting.
  write_vault_plaintext_json(parsed_document(), input);
  input.append(",\"payloads\":{");
  bool first = true;
  for (const auto& [record_id, payload] : c.vault.record_map) {
    if (!first) input.push_back(',');
    first = false;
    append_json_string(input, record_id.view());
    input.push_back(':');
    // The encoded payload is added as a quoted string and not as a nested object, so its exact
    // text is kept and not just its meaning.
    append_json_string(input, encode_record_payload(payload).view());
  }
  input.append("}}");
  EXPECT_EQ(tolvane::test::run_outside_decryptor(input.view()).answer, "ok");
}

TEST(VaultAssembly, RulesOfTheRecordMap) {
  // Gives the payloads the keys r0, r1 and so on. The keys are distinct, so emplace drops none of
  // them, even when two payloads have the same type or entity id. No encryption is involved:
  // assembly is tested on decrypted payloads alone.
  auto map_of = [](std::vector<RecordPayloadV3> payloads) {
    RecordMap map;
    int n = 0;
    for (RecordPayloadV3& p : payloads)
      map.emplace(SecureString(std::string_view("r" + std::to_string(n++))), std::move(p));
    return map;
  };
  // Passing nullopt as data together with deleted = true makes a tombstone; a live record gets its
  // data parsed from the JSON text.
  auto p = [](std::string_view type, std::string_view id, std::optional<std::string_view> data, bool deleted = false) {
    RecordPayloadV3 payload{3, SecureString(type), SecureString(id), deleted, std::nullopt, std::nullopt};
    if (data) payload.data = parse_json_value(*data).value();
    return payload;
  };
  // The item order names "a", so a case that uses this metadata also needs a live item "a" unless
  // it is meant to fail for lack of one.
  const std::string_view meta = R"({"id":"d","createdAt":"c","updatedAt":"u","itemOrder":["a"],"folderOrder":[]})";
  const std::string_view item = R"({"id":"a","name":"A","createdAt":"c","updatedAt":"u"})";
  struct Case {
    const char* name;
    std::vector<RecordPayloadV3> payloads;
    bool ok;
  };
  std::vector<Case> cases;
  // The vectors in the cases are filled with push_back because a braced list would copy each
  // payload, while push_back moves it.
  auto add = [&](const char* name, std::vector<RecordPayloadV3> payloads, bool ok) {
    cases.push_back({name, std::move(payloads), ok});
  };
  add(
      "empty vault",
      [&] {
        std::vector<RecordPayloadV3> v;
        v.push_back(
            p("metadata", "d", R"({"id":"d","createdAt":"c","updatedAt":"u","itemOrder":[],"folderOrder":[]})"));
        return v;
      }(),
      true);
  add(
      "one item",
      [&] {
        std::vector<RecordPayloadV3> v;
        v.push_back(p("metadata", "d", meta));
        v.push_back(p("item", "a", item));
        return v;
      }(),
      true);
  add(
      "listed item is a tombstone",
      [&] {
        std::vector<RecordPayloadV3> v;
        v.push_back(p("metadata", "d", meta));
        v.push_back(p("item", "a", std::nullopt, true));
        return v;
      }(),
      false);
  add(
      "unlisted tombstone ignored",
      [&] {
        std::vector<RecordPayloadV3> v;
        v.push_back(p("metadata", "d", meta));
        v.push_back(p("item", "a", item));
        v.push_back(p("item", "b", std::nullopt, true));
        return v;
      }(),
      true);
  add(
      "order lists an id twice",
      [&] {
        // Two live items and two entries in the order: comparing the counts, 2 and 2, would find
        // nothing wrong. The case fails only if assembly notices that "a" is repeated or that "b"
        // is not listed.
        std::vector<RecordPayloadV3> v;
        v.push_back(
            p("metadata", "d", R"({"id":"d","createdAt":"c","updatedAt":"u","itemOrder":["a","a"],"folderOrder":[]})"));
        v.push_back(p("item", "a", item));
        v.push_back(p("item", "b", R"({"id":"b","name":"B","createdAt":"c","updatedAt":"u"})"));
        return v;
      }(),
      false);
  add(
      "empty createdAt",
      [&] {
        // Only emptiness is at stake here: the other cases use "c" and "u" as times and pass, so
        // assembly doesn't ask for a real timestamp.
        std::vector<RecordPayloadV3> v;
        v.push_back(p("metadata", "d", R"({"id":"d","createdAt":"","updatedAt":"u","itemOrder":[],"folderOrder":[]})"));
        return v;
      }(),
      false);
  add(
      "unknown entity type",
      [&] {
        std::vector<RecordPayloadV3> v;
        v.push_back(p("metadata", "d", meta));
        v.push_back(p("item", "a", item));
        v.push_back(p("widget", "w", "{}"));
        return v;
      }(),
      false);
  add(
      "no metadata",
      [&] {
        std::vector<RecordPayloadV3> v;
        v.push_back(p("settings", "s", "{}"));
        return v;
      }(),
      false);
  add(
      "two settings",
      [&] {
        // The two settings records have different ids, so the refusal is about having more than
        // one of that type, not about a repeated id.
        std::vector<RecordPayloadV3> v;
        v.push_back(p("metadata", "d", meta));
        v.push_back(p("item", "a", item));
        v.push_back(p("settings", "s", "{}"));
        v.push_back(p("settings", "t", "{}"));
        return v;
      }(),
      false);
  // The loop variable is a non-const reference because the payloads are moved out of the case.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = assemble_vault_document(map_of(std::move(c.payloads)));
    EXPECT_EQ(document.ok(), c.ok);
    if (!document.ok()) {
      EXPECT_EQ(document.error().kind, CoreErrorKind::CorruptVault);
    }
  }
  auto empty = assemble_vault_document(map_of([&] {
    std::vector<RecordPayloadV3> v;
    v.push_back(p("metadata", "d", R"({"id":"d","createdAt":"c","updatedAt":"u","itemOrder":[],"folderOrder":[]})"));
    return v;
  }()));
  ASSERT_TRUE(empty.ok());
  // A vault without a settings record is valid, and its settings come out as an empty object.
  EXPECT_EQ(empty->settings, JsonValue(JsonObject{}));
}

}  // namespace
}  // namespace tolvane::core
