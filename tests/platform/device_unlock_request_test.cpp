// Device unlock through the exported function: a saved session enrols its
// device, the text opens outside into the granted identity and unlocks the
// saved file into the same document without a token; the enrolment gate's
// refusals; the file-level refusals; and another session answering while a
// large vault is unlocked by device. (A failing random source through the
// enrolment: random_failure_request_test.cpp.)

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <variant>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/device_unlock.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/service_test_support.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "vault/device_unlock_record.hpp"
#include "vault/legacy_fixture.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;
using service_test::document_text;

// Matched as one substring, so the code and the message must stand next to each other, in this
// order, in the reply.
constexpr std::string_view kSaveRequired =
    R"("code":"save_required","message":"Save and verify the canonical V3 vault before enabling device unlock")";

// The handle goes in without JSON escaping, so this fits handles that need none; text that may
// hold quotes goes through json_literal instead.
std::string session_payload(const std::string& handle) { return R"({"sessionHandle":")" + handle + "\"}"; }

// A session over a new vault of `document`; its creation save is still pending.
std::string create_session(const std::string& document) {
  // The document is spliced in as a JSON object, not as a quoted string. The fixed password "pw"
  // is the one the password unlocks below rely on.
  return text_member(result_of(send(request("vault.create", R"({"plaintext":)" + document + R"(,"password":"pw"})"))),
                     "sessionHandle");
}

// prepareSave then confirmPersisted; the saved vault text.
std::string save_confirmed_text(const std::string& handle) {
  // The token in the prepareSave reply is what confirmPersisted needs, so the two requests cannot
  // change places. The returned vault text comes from the first reply.
  const JsonValue saved = result_of(send(request("vault.prepareSave", session_payload(handle))));
  const std::string token = text_member(saved, "saveToken");
  result_of(
      send(request("vault.confirmPersisted", R"({"sessionHandle":")" + handle + R"(","saveToken":")" + token + "\"}")));
  return text_member(saved, "encryptedVault");
}

// Returns the raw reply, because the gate test has to look at refusals as well as results.
std::string enroll(const std::string& handle) { return send(request("deviceUnlock.enroll", session_payload(handle))); }

// Both texts are quoted by json_literal: the vault is JSON itself, and the refusal tests pass
// arbitrary enrolment text. When unpersisted is false the member is left out rather than sent as
// false.
std::string unlock_by_device(const std::string& vault, const std::string& enrollment, bool unpersisted = false) {
  return send(request("deviceUnlock.unlock", R"({"encryptedVault":)" + json_literal(vault) + R"(,"enrollmentBase64":)" +
                                                 json_literal(enrollment) +
                                                 (unpersisted ? R"(,"unpersisted":true})" : "}")));
}

// Fits V3 text only: std::get throws std::bad_variant_access if the inspected vault is another
// generation.
core::VaultFileV3 file_of(const std::string& vault) {
  return std::get<core::VaultFileV3>(core::inspect_vault(vault).value());
}

// The pointer points into the file's own device list, so the file must outlive it; passing a
// temporary would leave it dangling. An id without a grant gives nullptr.
const core::DeviceGrantV3* grant_of(const core::VaultFileV3& file, std::string_view device_id) {
  for (const core::DeviceGrantV3& grant : file.header.devices) {
    if (grant.device_id.view() == device_id) return &grant;
  }
  return nullptr;
}

// A saved session and its device's enrolment.
struct Enrolled {
  std::string handle;
  // Sealed before the enrolment was asked for; the tests unlock this very text.
  std::string vault;
  JsonValue enrolment;
};

// The confirmed save has to come before the enrolment: a session whose creation save is still
// pending is refused, as the gate test's first case shows.
Enrolled enrolled_session() {
  Enrolled e;
  e.handle = create_session(two_item_document());
  e.vault = save_confirmed_text(e.handle);
  e.enrolment = result_of(enroll(e.handle));
  return e;
}

using DeviceUnlockRequests = EmptyTableTest;

TEST_F(DeviceUnlockRequests, EnrolLockAndUnlockIntoTheSameDocumentWithoutAToken) {
  Enrolled e = enrolled_session();
  const std::string text = text_member(e.enrolment, "enrollmentBase64");
  const JsonValue summary = result_of(send(request("vault.summary", session_payload(e.handle))));
  EXPECT_EQ(text_member(e.enrolment, "vaultId"), text_member(summary, "vaultId"));

  // The outside reader opens the text into the identity the saved file grants.
  const core::VaultFileV3 file = file_of(e.vault);
  // The grant is looked up in the file saved before enrolling, so finding it shows that enrolment
  // hands out an identity the save had already granted and needs no further write to the file.
  const core::DeviceGrantV3* grant = grant_of(file, text_member(e.enrolment, "deviceId"));
  ASSERT_NE(grant, nullptr);
  auto outside = parse_json_value(test::run_device_unlock_record("open " + text));
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(text_member(*outside, "vaultId"), text_member(e.enrolment, "vaultId"));
  EXPECT_EQ(text_member(*outside, "blobDeviceId"), grant->device_id.view());
  // A matching device id alone would not show that the text holds the granted identity, so both
  // public keys are compared too.
  EXPECT_EQ(text_member(*outside, "encryptionPublicKey"), grant->encryption_public_key.view());
  EXPECT_EQ(text_member(*outside, "signingPublicKey"), grant->signing_public_key.view());

  // Read while the session is still open, as the baseline for both unlocks after the lock.
  const std::string document = document_text(e.handle);
  EXPECT_EQ(*result_of(send(request("vault.lock", session_payload(e.handle)))).find("locked"), JsonValue(true));

  // The two rounds differ in one expected value, dirty, which follows the flag.
  for (bool unpersisted : {false, true}) {
    const JsonValue unlocked = result_of(unlock_by_device(e.vault, text, unpersisted));
    const std::string handle = text_member(unlocked, "sessionHandle");
    EXPECT_TRUE(unlocked.find("saveToken")->is_null());
    // The reply carries the input text unchanged and no save token, so this unlock has not sealed
    // a new file.
    EXPECT_EQ(text_member(unlocked, "encryptedVault"), e.vault);
    const JsonValue& opened = *unlocked.find("summary");
    // The revision is 0 in both rounds, so a dirty session here comes from the unpersisted flag
    // and not from an edit.
    EXPECT_EQ(*opened.find("revision"), JsonValue(std::uint64_t{0}));
    EXPECT_EQ(*opened.find("dirty"), JsonValue(unpersisted));
    EXPECT_TRUE(opened.find("migratedFromFormat")->is_null());
    EXPECT_EQ(text_member(opened, "deviceIdentityPersistence"), "session-only");
    EXPECT_EQ(document_text(handle), document);
    // The session keeps the enrolled identity, so its save grants no other.
    const core::VaultFileV3 resaved =
        file_of(text_member(result_of(send(request("vault.prepareSave", session_payload(handle)))), "encryptedVault"));
    // An identity the file did not know would be granted by this save and raise the count by one,
    // as happens after a password unlock.
    EXPECT_EQ(resaved.header.devices.size(), file.header.devices.size());
    EXPECT_NE(grant_of(resaved, grant->device_id.view()), nullptr);
  }
}

TEST_F(DeviceUnlockRequests, EnrolmentGate) {
  const std::vector<test::LegacyFile> legacy = test::write_legacy_files({{2, "pw", std::nullopt, two_item_document()}});
  const Enrolled saved = enrolled_session();
  const std::string& saved_vault = saved.vault;
  const std::string enrolment = text_member(saved.enrolment, "enrollmentBase64");
  // The cases start from an empty table. Closing the setup session does no harm, since its vault
  // and enrolment texts are held here as plain strings.
  lock_session_table().close_all();

  const struct {
    const char* name;
    // Called inside the loop, so each session is built just before its check rather than when the
    // table is set up.
    std::function<std::string()> session;  // a handle
    bool enrols;
  } cases[] = {
      {"after create", [] { return create_session(two_item_document()); }, false},
      {"unconfirmed save",
       [] {
         const std::string handle = create_session(two_item_document());
         save_confirmed_text(handle);
         // This second prepareSave is left unconfirmed, so an earlier confirmed save does not open
         // the gate while a newer one is pending.
         send(request("vault.prepareSave", session_payload(handle)));
         return handle;
       },
       false},
      {"an edit after the save",
       [] {
         const std::string handle = create_session(two_item_document());
         save_confirmed_text(handle);
         // The edit puts the document ahead of the confirmed file, which closes the gate again.
         send(request("item.create", R"({"sessionHandle":")" + handle + R"(","item":{"name":"New"}})"));
         return handle;
       },
       false},
      {"password unlock before its first save",
       [&] {
         // A password unlock acts as a new device that the file does not grant yet, so there is no
         // saved grant to enrol.
         return text_member(result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(saved_vault) +
                                                                       R"(,"password":"pw"})"))),
                            "sessionHandle");
       },
       false},
      {"password unlock after its first save",
       [&] {
         const std::string handle =
             text_member(result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(saved_vault) +
                                                                    R"(,"password":"pw"})"))),
                         "sessionHandle");
         // The confirmed save is the one difference from the case before, and it turns the refusal
         // into an enrolment.
         save_confirmed_text(handle);
         return handle;
       },
       true},
      {"migrated, saved",
       [&] {
         const std::string handle = text_member(
             result_of(send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(legacy[0].vault) +
                                                        R"(,"password":"pw","legacyMigration":"prepareV3"})"))),
             "sessionHandle");
         // The save is confirmed here too, yet enrolment is still refused: for a session migrated
         // from an older generation a confirmed save is not enough.
         save_confirmed_text(handle);
         return handle;
       },
       false},
      {"unpersisted",
       [&] { return text_member(result_of(unlock_by_device(saved_vault, enrolment, true)), "sessionHandle"); }, false},
      {"saved", [] { return enrolled_session().handle; }, true},
  };
  for (const auto& c : cases) {
    const std::string handle = c.session();
    ASSERT_FALSE(handle.empty()) << c.name;
    const std::string before = document_text(handle);
    const std::string reply = enroll(handle);
    // Both checks compare a truth value with enrols. With enrols false, the refusal must be found
    // and enrollmentBase64 must not; with true, the reverse. Checking both keeps some other error
    // from passing as either outcome.
    EXPECT_EQ(reply.find(kSaveRequired) == std::string::npos, c.enrols) << c.name << ": " << reply;
    EXPECT_EQ(reply.find("enrollmentBase64") != std::string::npos, c.enrols) << c.name << ": " << reply;
    // Whether granted or refused, the request must leave the session's document as it was.
    EXPECT_EQ(document_text(handle), before) << c.name;
  }
}

TEST_F(DeviceUnlockRequests, FileAndTextRefusals) {
  const Enrolled e = enrolled_session();
  const std::string text = text_member(e.enrolment, "enrollmentBase64");
  const std::vector<test::LegacyFile> legacy = test::write_legacy_files({{2, "pw", std::nullopt, two_item_document()}});
  // Edits the enrolled device's grant and writes the file out again without sealing a new
  // manifest, so the manifest is still the one made for the unedited header.
  auto with_grant = [&](const std::function<void(core::DeviceGrantV3&)>& edit) {
    core::VaultFileV3 file = file_of(e.vault);
    for (core::DeviceGrantV3& grant : file.header.devices) {
      if (grant.device_id.view() == text_member(e.enrolment, "deviceId")) edit(grant);
    }
    SecureString out;
    core::write_vault_file_v3_json(file, out);
    return std::string(out.view());
  };
  // The first row is wrong in two ways, an old generation and an unreadable text; expecting
  // migration_required fixes that the file's generation is judged before the text.
  const struct {
    const char* name;
    std::string vault, enrolment;
    std::string_view code;
  } cases[] = {
      {"generation 2, garbage text", legacy[0].vault, "not base64url!", "migration_required"},
      {"not a vault", "{", text, "invalid_vault_json"},
      {"garbage text", e.vault, "not base64url!", "wrong_credentials"},
      {"empty text", e.vault, "", "wrong_credentials"},
      {"off-curve ephemeral key", with_grant([](core::DeviceGrantV3& g) {
         SecureBytes spki = base64url_decode(g.root_key_grant->ephemeral_public_key.view()).value();
         // Flipping the lowest bit of the last byte, say 0x42 to 0x43, keeps the length, and the
         // key is encoded again, so the text still decodes and the refusal comes from the point
         // itself.
         spki[spki.size() - 1] ^= 1;
         g.root_key_grant->ephemeral_public_key = base64url_encode_secret(spki);
       }),
       text, "corrupt_or_tampered_vault"},
      {"another grant createdAt", with_grant([](core::DeviceGrantV3& g) {
         // The new value is still a well-formed time, so the file parses; the mismatch is answered
         // as wrong_credentials, unlike the damaged key above.
         g.created_at = SecureString(std::string_view("2020-01-01T00:00:00Z"));
       }),
       text, "wrong_credentials"},
  };
  for (const auto& c : cases) {
    const std::string reply = unlock_by_device(c.vault, c.enrolment);
    EXPECT_NE(reply.find(R"("code":")" + std::string(c.code) + "\""), std::string::npos) << c.name << ": " << reply;
  }
  // Here the enrolment text is a real one, so together with the first row the old generation is
  // refused whichever text comes with it. These last two checks also compare the whole reply,
  // message included.
  EXPECT_EQ(unlock_by_device(legacy[0].vault, text),
            error_reply("migration_required", "Device unlock requires a canonical V3 vault", "t-1"));
  EXPECT_EQ(unlock_by_device(e.vault, text.substr(1)),
            error_reply("wrong_credentials", "Could not unlock the vault", "t-1"));
}

std::string many_item_document(std::size_t count) {
  const std::string stamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";
  std::string items;
  for (std::size_t i = 0; i < count; ++i) {
    // The comma goes before each item but the first, so a count of 0 still gives a valid empty
    // list.
    if (i > 0) items += ',';
    items += R"({"id":"item-)" + std::to_string(i) + R"(","name":"Login )" + std::to_string(i) + R"(",)" + stamps +
             R"(,"username":"user)" + std::to_string(i) + R"(@example.test","password":"pw-)" + std::to_string(i) +
             "\"}";
  }
  return R"({"version":1,"id":"doc-big",)" + stamps + R"(,"items":[)" + items + R"(],"folders":[],"settings":{}})";
}

TEST_F(DeviceUnlockRequests, AnotherSessionAnswersDuringALargeUnlock) {
  // The vault and its enrolment are made in core at the cheapest key
  // derivation; only the unlock goes through the exports.
  const core::UnlockedVaultV3 created =
      core::detail::create_vault_v3_with(
          {3, 65'536, 1, 19}, core::parse_vault_plaintext(many_item_document(10'000)).value(),
          as_bytes(std::string_view("pw")), std::nullopt, std::nullopt, kLibraryReopeningBound, system_random_source())
          .value();
  SecureString file;
  core::write_vault_file_v3_json(created.file, file);
  const std::string vault(file.view());
  // Enrolling in core takes the vault id and the device identity and no session, so the save gate
  // does not come into play.
  const std::string text(
      core::handle_device_unlock_enroll(created.vault_id.view(), created.device_identity, system_random_source())
          .value()
          .enrollment_base64.view());
  // Opened before the thread starts, so the polling loop has a session to ask about from its first
  // request.
  const std::string other = open_test_session("vault-other", 0);

  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  // Not atomic: the thread writes it, and this test reads it only after join, which orders the
  // two.
  std::string reply;
  std::thread unlocking([&] {
    started = true;
    reply = unlock_by_device(vault, text);
    finished = true;
  });
  while (!started) std::this_thread::yield();
  int answered_meanwhile = 0;
  while (!finished) {
    const std::string summary = send(request("vault.summary", session_payload(other)));
    // EXPECT rather than ASSERT: an early return here would destroy a thread that is still
    // joinable, which ends the process.
    EXPECT_NE(summary.find(R"("result")"), std::string::npos) << summary;
    // finished is read again after the reply, so an answer that arrives once the unlock is over is
    // not counted.
    if (!finished) ++answered_meanwhile;
  }
  unlocking.join();
  // The reply carries the whole vault of 10,000 items, so a failure prints just its first 200
  // characters.
  EXPECT_NE(reply.find(R"("sessionHandle")"), std::string::npos) << reply.substr(0, 200);
  // One answer could slip in between started and the real work of the unlock, so at least four are
  // asked for. If the unlock kept other sessions waiting throughout, the loop would stall and the
  // count would stay low.
  EXPECT_GT(answered_meanwhile, 3);
}

}  // namespace
}  // namespace tolvane::platform
