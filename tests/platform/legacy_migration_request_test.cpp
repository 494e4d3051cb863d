// Vault files of generations 1 and 2, written by an outside writer, through
// vault.unlock: refused without explicit migration, every credential and
// tamper case answered as a reply, and a migration that hands out a new
// generation-3 file which the outside decryptor opens after a save.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "platform/request_test_support.hpp"
#include "support/json/json_reader.hpp"
#include "vault/legacy_fixture.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using test::replaced;
using test::with_ciphertext;

// Sends legacy files through vault.unlock and checks what comes back. files() has them written
// once, and a File value picks one; the table test edits its text, sends it with unlock_request
// and expects either one exact error reply or a migrated session, which expect_migrated examines.
// The other tests cover refusal when migration is not asked for, and the whole path from migration
// through prepareSave, confirmPersisted and lock to an ordinary unlock. Every file that migrates
// holds this document, so its identifier and its two items are what the checks look for.
constexpr std::string_view kLegacyDocument =
    R"({"version":1,"id":"legacy-doc","createdAt":"2023-01-01T00:00:00Z","updatedAt":"2023-02-01T00:00:00Z",)"
    R"("items":[{"id":"i1","name":"Bank","createdAt":"2023-01-01T00:00:00Z","updatedAt":"2023-01-05T00:00:00Z",)"
    R"("username":"me","password":"s3cret \u00e9","tags":["money"]},)"
    R"({"id":"i2","name":"Mail","createdAt":"2023-01-02T00:00:00Z","updatedAt":"2023-01-02T00:00:00Z"}],)"
    R"("folders":[{"id":"f1","name":"Work","createdAt":"2023-01-01T00:00:00Z","updatedAt":"2023-01-01T00:00:00Z"}],)"
    R"("settings":{"knownTags":["money"]}})";

// `from` has to be spelled as in the raw text above. Each of the texts replaced through it occurs
// there once, so one spot changes and the rest of the document stays valid.
std::string document_with(std::string_view from, std::string_view to) {
  return test::replaced(std::string(kLegacyDocument), from, to);
}

// Exactly at the limit of 1,024 bytes for a new vault's password; one more letter makes 1,025, the
// first length refused. The tests use both sides of that edge.
const std::string kLongPassword(1024, 'p');

// The files, written once for the suite.
enum File {
  // The values index the vector files() returns, so their order must be that of its rows. A file
  // added in the middle of one list has to go to the same place in the other, or later cases would
  // open the wrong vault.
  kV1,
  kV2Keyfile,
  kV2,
  kV1Version2,
  kV2DuplicateId,
  kV1NotJson,
  kV2NotJson,
  kV2LongPassword,
  kV1Attachment,
  kV1LongPassword
};
// The files are written on the first call, not at program start, and every later call gets the
// same vector. Callers must therefore edit copies of the texts.
const std::vector<test::LegacyFile>& files() {
  static const std::vector<test::LegacyFile> written = test::write_legacy_files({
      {1, "one password", std::nullopt, std::string(kLegacyDocument)},
      {2, "two password", "AQID", std::string(kLegacyDocument)},
      {2, "two password", std::nullopt, std::string(kLegacyDocument)},
      {1, "one password", std::nullopt, document_with(R"("version":1)", R"("version":2)")},
      {2, "two password", std::nullopt, document_with(R"("id":"i2")", R"("id":"i1")")},
      {1, "one password", std::nullopt, "not a document"},
      {2, "two password", std::nullopt, "{\"version\":1,"},
      {2, kLongPassword, std::nullopt, std::string(kLegacyDocument)},
      {1, "one password", std::nullopt,
       document_with(
           R"("name":"Mail",)",
           R"("name":"Mail","attachments":[{"id":"a1","name":"n","mimeType":"","createdAt":"c","size":1}],)")},
      {1, kLongPassword + "p", std::nullopt, std::string(kLegacyDocument)},
  });
  return written;
}

// `migration` is raw payload text with its leading comma, placed before the closing brace. Left
// out, it asks for the migration; a test of refusal has to pass its own text, even if that is
// empty.
std::string unlock_request(const std::string& vault, std::string_view password,
                           const std::optional<std::string>& keyfile,
                           std::string_view migration = R"(,"legacyMigration":"prepareV3")") {
  std::string payload = R"({"encryptedVault":)" + json_literal(vault) + R"(,"password":)" + json_literal(password);
  // No key file leaves the member out, while an empty string sends an empty member. The table
  // relies on the difference: the generation-2 file without a key file opens in the first case and
  // answers wrong_credentials in the second.
  if (keyfile) payload += R"(,"keyfileBase64":)" + json_literal(*keyfile);
  return request("vault.unlock", payload + std::string(migration) + "}");
}

// The header's creation time as the files spell it. The table moves it on by one second, which is
// still a well-formed time, so the refusal comes from the header no longer matching the ciphertext
// and not from parsing.
constexpr std::string_view kHeaderCreatedAt = R"("createdAt":"2023-04-05T06:07:08Z")";

// One row of the unlock table. `edit` takes the file's text by value, so the shared copy in
// files() stays as written for the rows after it; `message` is read only when `code` is not empty.
struct MigrationCase {
  const char* name;
  File file;
  std::function<std::string(std::string)> edit;
  std::string password;
  std::optional<std::string> keyfile;
  std::string_view code;  // empty: the vault migrates
  std::string_view message = {};
};

// A migrated session: a token for the new generation-3 file, dirty, revision
// 0, the legacy generation, the document's own identifier and counts.
void expect_migrated(const JsonValue& result, int generation, const std::string& legacy_text) {
  // Guards the dereference below. A failed assertion leaves only this function, so the table goes
  // on with its next row.
  ASSERT_NE(result.find("summary"), nullptr);
  EXPECT_EQ(text_member(result, "saveToken").size(), 43u);
  const JsonValue& summary = *result.find("summary");
  EXPECT_EQ(*summary.find("migratedFromFormat"), JsonValue(std::uint64_t(generation)));
  EXPECT_EQ(*summary.find("dirty"), JsonValue(true));
  EXPECT_EQ(*summary.find("revision"), JsonValue(std::uint64_t{0}));
  EXPECT_EQ(text_member(summary, "plaintextId"), "legacy-doc");
  EXPECT_EQ(*summary.find("itemCount"), JsonValue(std::uint64_t{2}));
  // Inspects the new file itself, so that its format and vault identifier are read from the file
  // handed out and compared with what the session's summary claims.
  const JsonValue answer = result_of(send(
      request("vault.inspect", R"({"encryptedVault":)" + json_literal(text_member(result, "encryptedVault")) + "}")));
  EXPECT_EQ(*answer.find("fileFormatVersion"), JsonValue(std::uint64_t{3}));
  EXPECT_EQ(text_member(answer, "vaultId"), text_member(summary, "vaultId"));
  // A new vault id, also where the legacy file had one.
  EXPECT_EQ(legacy_text.find(text_member(summary, "vaultId")), std::string::npos);
}

using LegacyMigrationRequests = EmptyTableTest;

// A wrong password, an edited header and a ciphertext that is too short all answer
// wrong_credentials, so the reply does not tell them apart. A ciphertext that cannot be decoded,
// or a decrypted document that breaks a rule such as unique item identifiers, answers
// corrupt_or_tampered_vault; decrypted text that is not JSON has its own code.
TEST_F(LegacyMigrationRequests, UnlockTable) {
  const auto same = [](std::string text) { return text; };
  // The inner function keeps only a view of `c`. That holds because the texts passed in are
  // literals, which outlive the table.
  const auto ciphertext = [](std::string_view c) {
    return [c](std::string text) { return with_ciphertext(std::move(text), c); };
  };
  const std::string_view wrong = "wrong_credentials", wrong_text = "Could not unlock the vault";
  const std::string_view keyfile = "invalid_keyfile", keyfile_text = "The keyfile is invalid";
  const std::string_view corrupt = "corrupt_or_tampered_vault", corrupt_text = "The vault could not be verified";
  const std::string_view input = "invalid_input", input_text = "The request contains invalid data";
  const std::string_view json = "invalid_vault_json", json_text = "The encrypted vault is not valid JSON";
  // 15 bytes: shorter than the tag, in either generation's alphabet.
  const std::string_view short15 = "AAAAAAAAAAAAAAAAAAAA";
  const std::vector<MigrationCase> cases = {
      {"v1 opens", kV1, same, "one password", std::nullopt, {}},
      {"v1 wrong password", kV1, same, "one passwort", std::nullopt, wrong, wrong_text},
      {"v1 with a key file", kV1, same, "one password", "AQID", keyfile, keyfile_text},
      {"v1 with an empty key file", kV1, same, "one password", "", keyfile, keyfile_text},
      // The key file is refused before the ciphertext is decoded.
      {"v1 key file before decoding", kV1, ciphertext("%%%%"), "one password", "", keyfile, keyfile_text},
      {"v1 undecodable ciphertext", kV1, ciphertext("%%%%"), "one password", std::nullopt, corrupt, corrupt_text},
      {"v1 edited createdAt", kV1,
       [](std::string t) { return replaced(std::move(t), kHeaderCreatedAt, R"("createdAt":"2023-04-05T06:07:09Z")"); },
       "one password", std::nullopt, wrong, wrong_text},
      {"v1 unknown header member",
       kV1,
       [](std::string t) { return replaced(std::move(t), R"({"header":{)", R"({"header":{"comment":"x",)"); },
       "one password",
       std::nullopt,
       {}},
      {"v1 escaped member name",
       kV1,
       [](std::string t) { return replaced(std::move(t), R"("createdAt")", R"("cre\u0061tedAt")"); },
       "one password",
       std::nullopt,
       {}},
      {"v1 escaped member value",
       kV1,
       [](std::string t) { return replaced(std::move(t), "06:07:08Z", R"(06:07:08\u005A)"); },
       "one password",
       std::nullopt,
       {}},
      {"v1 short ciphertext", kV1, ciphertext(short15), "one password", std::nullopt, wrong, wrong_text},
      {"v1 empty ciphertext", kV1, ciphertext(""), "one password", std::nullopt, wrong, wrong_text},
      {"v1 document version 2", kV1Version2, same, "one password", std::nullopt, corrupt, corrupt_text},
      {"v1 not JSON", kV1NotJson, same, "one password", std::nullopt, json, json_text},
      {"v1 document with an attachment", kV1Attachment, same, "one password", std::nullopt, input, input_text},
      // Generation 1 opens with any password, a new vault takes at most 1,024 bytes.
      {"v1 password of 1,025 bytes", kV1LongPassword, same, kLongPassword + "p", std::nullopt, input, input_text},
      {"v2 with its key file", kV2Keyfile, same, "two password", "AQID", {}},
      {"v2 without its key file", kV2Keyfile, same, "two password", std::nullopt, wrong, wrong_text},
      {"v2 with an empty key file", kV2Keyfile, same, "two password", "", wrong, wrong_text},
      {"v2 without a key file", kV2, same, "two password", std::nullopt, {}},
      // SHA-256 of nothing is not the 32 zero bytes of no key file.
      {"v2 empty key file for none", kV2, same, "two password", "", wrong, wrong_text},
      {"v2 wrong password", kV2, same, "two passwore", std::nullopt, wrong, wrong_text},
      {"v2 short ciphertext", kV2, ciphertext(short15), "two password", std::nullopt, wrong, wrong_text},
      {"v2 duplicate item id", kV2DuplicateId, same, "two password", std::nullopt, corrupt, corrupt_text},
      {"v2 not JSON", kV2NotJson, same, "two password", std::nullopt, json, json_text},
      {"v2 password of 1,024 bytes", kV2LongPassword, same, kLongPassword, std::nullopt, {}},
      {"v2 password of 1,025 bytes", kV2, same, kLongPassword + "p", std::nullopt, input, input_text},
  };
  // Migrated sessions are not locked within the loop, so they add up, and the number open at the
  // end must equal this count.
  std::size_t migrations = 0;
  for (const MigrationCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = c.edit(files()[c.file].vault);
    const std::string reply = send(unlock_request(text, c.password, c.keyfile));
    if (!c.code.empty()) {
      // The whole reply is compared, so a refusal cannot carry any further member.
      EXPECT_EQ(reply, error_reply(c.code, c.message, "t-1"));
      continue;
    }
    ++migrations;
    // The expected generation is taken from the text sent, not from the reply: of the two headers,
    // only that of generation 2 has a vaultId.
    expect_migrated(result_of(reply), text.find("\"vaultId\"") == std::string::npos ? 1 : 2, text);
  }
  // Every refusal left no session behind.
  EXPECT_EQ(request_test::open_session_count(), migrations);
}

TEST_F(LegacyMigrationRequests, RefusedWithoutExplicitMigration) {
  for (File file : {kV1, kV2}) {
    // An absent member and an explicit "reject" must answer alike. The empty view is passed on
    // purpose, since omitting the argument would select the helper's default, which migrates.
    for (std::string_view migration : {std::string_view(), std::string_view(R"(,"legacyMigration":"reject")")}) {
      // The right password changes nothing: it is not tried.
      const std::string password = file == kV1 ? "one password" : "two password";
      EXPECT_EQ(send(unlock_request(files()[file].vault, password, std::nullopt, migration)),
                error_reply("migration_required", "Explicit V3 migration is required", "t-1"));
    }
  }
  EXPECT_EQ(request_test::open_session_count(), 0u);
}

TEST_F(LegacyMigrationRequests, SavedMigrationOpensOutsideAndHere) {
  ASSERT_TRUE(test::tool_available("/usr/bin/python3"));
  // The file with a key file is used, so both credentials have to carry over into the new vault.
  const JsonValue result = result_of(send(unlock_request(files()[kV2Keyfile].vault, "two password", "AQID")));
  const std::string handle = text_member(result, "sessionHandle");
  const std::string payload = R"({"sessionHandle":")" + handle + "\"}";
  const JsonValue saved = result_of(send(request("vault.prepareSave", payload)));
  // From here on the file under test is the one prepareSave returned, not the one the unlock
  // handed out.
  const std::string vault = text_member(saved, "encryptedVault");

  // The outside decryptor checks every key, signature and record, and finds
  // the legacy document in the records.
  const std::string base = ::testing::TempDir() + "legacy-migrated-" + std::to_string(::getpid());
  // The process identifier in the names keeps test processes running at the same time off each
  // other's files.
  const std::string in = base + "-in.json", out_vault = base + "-vault.json", out_record = base + "-record.json";
  {
    // The vault and the document are JSON already and go in unquoted. The stream is a temporary
    // that closes at the end of the statement, so the file is complete before the decryptor
    // starts.
    std::ofstream(in, std::ios::binary) << R"({"vault":)" << vault
                                        << R"(,"password":"two password","keyfile":"AQID","payloads":null,"document":)"
                                        << kLegacyDocument << "}";
  }
  // Error output is joined to the answer, so the exact "ok" below also demands that the script
  // printed no warning.
  const auto answer =
      test::run_tool("/usr/bin/python3 " + std::string(TOLVANE_SOURCE_DIR) + "/tests/vault/outside_decryptor.py " + in +
                     " " + out_vault + " " + out_record + " 2>&1");
  // Removed before the assertions, because a failing ASSERT_TRUE returns at once and would leave
  // the files behind.
  for (const std::string& path : {in, out_vault, out_record}) ::unlink(path.c_str());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "ok");

  // Confirmed, locked and unlocked again: an ordinary generation-3 vault.
  const std::string token = text_member(saved, "saveToken");
  // The confirmation takes the token that came with this save, not the one from the unlock reply.
  send(request("vault.confirmPersisted", R"({"sessionHandle":")" + handle + R"(","saveToken":")" + token + "\"}"));
  EXPECT_EQ(send(request("vault.lock", payload)),
            R"({"protocolVersion":1,"requestId":"t-1","result":{"locked":true}})");
  // With "reject" a legacy file would answer migration_required, so getting a result at all shows
  // that the saved file no longer counts as one.
  const JsonValue reopened =
      result_of(send(unlock_request(vault, "two password", "AQID", R"(,"legacyMigration":"reject")")));
  ASSERT_NE(reopened.find("summary"), nullptr);
  const JsonValue& summary = *reopened.find("summary");
  EXPECT_TRUE(summary.find("migratedFromFormat")->is_null());
  EXPECT_EQ(text_member(summary, "plaintextId"), "legacy-doc");
  // The identifier made at migration must survive the save; a second new one here would mean that
  // saving had changed the vault's identity.
  EXPECT_EQ(text_member(summary, "vaultId"), text_member(*result.find("summary"), "vaultId"));
}

}  // namespace
}  // namespace tolvane::platform
