// A random source that fails at its k-th draw, for every draw a request makes,
// through the exported function: vault.create, vault.unlock (which makes the
// session a new device identity), vault.rewrapCredentials,
// vault.prepareSave (a new device's grant, the changed records, the manifest),
// attachment.add (the reference's id and history entry, its owner's record,
// a new device's grant, every chunk's nonce and the manifest),
// deviceEnrollment.approve (the grant, the manifest),
// deviceEnrollment.revoke of the session's own device (its successor's
// identity and grant, the manifest), deviceUnlock.enroll (the enrolment's
// key, then its nonce), sync.review of a session with unsaved edits (the
// file a save would build, given back), sync.resolve of such a session (its
// token, that file, the merged structure record and manifest) and
// import.apply (the identifiers of what it reads and of a conflict copy; of a
// KeePass database's entries, folders and attachments, then the sealing of
// the attachments with their owners' records) and the vault.prepareSave after
// it (the records of what that import left unsealed).
// Each failure answers internal_failure, leaves the session table and every
// session in it byte for byte as before, and leaves neither the password, the
// document's texts nor a drawn key in released memory.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/vault_create.hpp"
#include "import_request_support.hpp"
#include "keepass/kdbx_test_support.hpp"
#include "platform/request_test_support.hpp"
#include "probe/released_memory.hpp"
#include "support/codec.hpp"
#include "support/time.hpp"
#include "vault/enrollment_codes.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

constexpr std::string_view kSecretPassword = "mellow-quartz-harbour-1893";
constexpr std::string_view kItemName = "Lantern account of Odile";
constexpr std::string_view kSecretEditedName = "Renamed lantern of Odile";

std::string document_json() {
  const std::string stamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";
  return R"({"version":1,"id":"doc-1",)" + stamps + R"(,"items":[{"id":"i1","name":")" + std::string(kItemName) +
         "\"," + stamps + R"(}],"folders":[],"settings":{}})";
}

// A vault holding the document, made once at the cheapest Argon2 cost.
const std::string& secret_vault_text() {
  static const std::string text = cheap_vault_text(document_json(), kSecretPassword);
  return text;
}

// Everything of the table a failed request must leave alone: its size, and of
// each open session its summary reply, revision, document and vault file. In
// zeroing storage: a plain copy of the document's texts freed here could come
// back as stale bytes in a block the probed request releases.
SecureString table_state(const std::vector<std::string>& handles) {
  SecureString state(std::string_view(std::to_string(open_session_count())));
  for (const std::string& handle : handles) {
    state += '\n';
    state += send(request("vault.summary", with_session(handle)));
    SessionTableGuard table = lock_session_table();
    const VaultSession* session = table.find(handle);
    if (session == nullptr) {
      state += "\n<gone>";
      return state;
    }
    state += '\n';
    state += secure_session_snapshot(*session);
  }
  return state;
}

std::string unlock_secret_request() {
  return request("vault.unlock", R"({"encryptedVault":)" + json_literal(secret_vault_text()) + R"(,"password":")" +
                                     std::string(kSecretPassword) + "\"}");
}

std::string unlock_secret_vault() { return text_member(result_of(send(unlock_secret_request())), "sessionHandle"); }

// A session whose own device holds its grant (granted by its first save).
std::string saved_session() {
  const std::string handle = unlock_secret_vault();
  const std::string saved = send(request("vault.prepareSave", with_session(handle)));
  EXPECT_EQ(saved.find("error"), std::string::npos) << saved;
  return handle;
}

// A valid enrollment code for the test vault, made outside the library now.
std::string enrollment_code() {
  const std::string vault_id(
      std::get<core::VaultFileV3>(core::parse_vault_file(secret_vault_text()).value()).header.vault_id.view());
  return std::string(test::text_of(test::make_enrollment_codes(vault_id, utc_now().unix_ms), "code"));
}

// A KeePass database with attachments, one held by two versions (written by
// kdbx_maker.py once).
const keepass::test::Bytes& keepass_database() {
  static const keepass::test::Bytes file = [] {
    const keepass::test::TempDir dir;
    return keepass::test::make_kdbx(dir, "{}");
  }();
  return file;
}

// import.apply of keepass_database() into `handle`.
std::string keepass_import(const std::string& handle) {
  EXPECT_FALSE(keepass_database().empty()) << "kdbx_maker.py failed";
  return request("import.apply", with_session(handle, R"("format":"keepass-kdbx","sourceBase64":")" +
                                                          base64_encode(keepass_database()) +
                                                          R"(","password":"pw","reveal":"userVisible")"));
}

// A sync request of a session whose document holds an edit its file lacks,
// against the text it saved before the edit.
std::string sync_request(std::string_view operation, std::vector<std::string>& handles, std::string_view rest) {
  handles.push_back(unlock_secret_vault());
  const std::string saved =
      text_member(result_of(send(request("vault.prepareSave", with_session(handles[0])))), "encryptedVault");
  rename_i1_wiped(handles[0], kSecretEditedName);
  return request(operation,
                 with_session(handles[0], R"("encryptedRemote":)" + json_literal(saved) + std::string(rest)));
}

struct RequestCase {
  const char* name;
  // Opens what the request works on (none, or one session) and returns the
  // request; the handles it opened go to `handles`.
  std::function<std::string(std::vector<std::string>& handles)> prepare;
};

const std::vector<RequestCase>& cases() {
  static const std::vector<RequestCase> all = {
      {"vault.create",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());  // a bystander
         return request("vault.create", R"({"plaintext":)" + document_json() + R"(,"password":")" +
                                            std::string(kSecretPassword) + "\"}");
       }},
      {"vault.unlock",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         return unlock_secret_request();
       }},
      {"vault.rewrapCredentials",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         return request(
             "vault.rewrapCredentials",
             with_session(handles[0], R"("currentPassword":")" + std::string(kSecretPassword) +
                                          R"(","newPassword":"tidal-)" + std::string(kSecretPassword) + "\""));
       }},
      {"vault.prepareSave",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         const std::string renamed =
             send(request("item.update", with_session(handles[0], R"("itemId":"i1","item":{"name":")" +
                                                                      std::string(kSecretEditedName) + "\"}")));
         EXPECT_EQ(renamed.find("error"), std::string::npos) << renamed;
         return request("vault.prepareSave", with_session(handles[0]));
       }},
      {"attachment.add",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         return request("attachment.add", with_session(handles[0], R"("itemId":"i1","name":"f","bytesBase64":")" +
                                                                       base64_encode(as_bytes(kItemName)) + "\""));
       }},
      {"deviceEnrollment.approve",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         static const std::string code = enrollment_code();
         return request("deviceEnrollment.approve", with_session(handles[0], R"("enrollmentCode":")" + code + "\""));
       }},
      {"deviceEnrollment.revoke of the own device",
       [](std::vector<std::string>& handles) {
         handles.push_back(saved_session());
         const std::string own = text_member(
             result_of(send(request("deviceEnrollment.list", with_session(handles[0])))), "currentDeviceId");
         return request("deviceEnrollment.revoke", with_session(handles[0], R"("deviceId":")" + own + "\""));
       }},
      {"sync.review of unsaved edits",
       [](std::vector<std::string>& handles) { return sync_request("sync.review", handles, ""); }},
      {"sync.resolve of unsaved edits",
       [](std::vector<std::string>& handles) { return sync_request("sync.resolve", handles, R"(,"resolution":{})"); }},
      {"deviceUnlock.enroll",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         const JsonValue saved = result_of(send(request("vault.prepareSave", with_session(handles[0]))));
         const std::string confirmed =
             send(request("vault.confirmPersisted",
                          with_session(handles[0], R"("saveToken":")" + text_member(saved, "saveToken") + "\"")));
         EXPECT_EQ(confirmed.find("error"), std::string::npos) << confirmed;
         return request("deviceUnlock.enroll", with_session(handles[0]));
       }},
      {"import.apply of KeePass attachments",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         return keepass_import(handles[0]);
       }},
      {"vault.prepareSave after an import of KeePass attachments",
       [](std::vector<std::string>& handles) {
         handles.push_back(unlock_secret_vault());
         const std::string imported = send(keepass_import(handles[0]));
         EXPECT_NE(imported.find(R"("changed":true)"), std::string::npos) << imported.substr(0, 300);
         return request("vault.prepareSave", with_session(handles[0]));
       }},
  };
  return all;
}

using RandomFailureRequests = EmptyTableTest;

// Fails each draw of the request `c` prepares in turn, after a first run
// that counts them.
void expect_every_draw_failing_changes_nothing(const RequestCase& c) {
  SCOPED_TRACE(c.name);
  lock_session_table().close_all();
  std::vector<std::string> handles;
  std::size_t draws = 0;
  {
    const std::string text = c.prepare(handles);
    FailingRandom counting;
    RandomSourceHooks hooks(counting);
    InstalledHooks installed(hooks);
    const std::string reply = send(text);
    ASSERT_EQ(reply.find("\"error\""), std::string::npos) << reply;
    draws = counting.draws();
    ASSERT_GT(draws, 0u);
  }
  for (std::size_t k = 1; k <= draws; ++k) {
    SCOPED_TRACE(k);
    lock_session_table().close_all();
    handles.clear();
    const std::string text = c.prepare(handles);
    const SecureString before = table_state(handles);
    RecordingRandom failing;
    failing.fail_from(k);
    const WatchedReply watched = send_watched(text, failing);
    const std::optional<std::string>& reply = watched.error;
    const testing::ReleasedBytes& released = watched.released;
    ASSERT_TRUE(reply.has_value()) << "the request succeeded";
    auto parsed = parse_json_value(*reply);
    ASSERT_TRUE(parsed.ok()) << *reply;
    EXPECT_EQ(text_member(*parsed->find("error"), "code"), "internal_failure") << *reply;
    EXPECT_EQ(text_member(*parsed->find("error"), "message"), "The native bridge failed safely") << *reply;
    EXPECT_EQ(failing.draws(), k);
    EXPECT_TRUE(table_state(handles) == before);
    EXPECT_FALSE(released.overflowed());
    EXPECT_FALSE(released.holds(kSecretPassword));
    EXPECT_FALSE(released.holds(kItemName));
    EXPECT_FALSE(released.holds(kSecretEditedName));
    for (const auto& key : failing.keys()) EXPECT_FALSE(released.holds(key));
  }
}

// An import whose reader and merge both draw identifiers: a conflict with a
// login imported before, a folder, and a login with a one-time-password setting.
const RequestCase kImportCase = {
    "import.apply", [](std::vector<std::string>& handles) {
      handles.push_back(unlock_secret_vault());
      const std::string stored = send(
          import_test::import_request(handles[0], "google-csv", "url,username,password\nhttps://a.example,al,one\n"));
      EXPECT_EQ(stored.find("error"), std::string::npos) << stored;
      return import_test::import_request(
          handles[0], "bitwarden-json",
          R"({"folders":[{"id":"f","name":"F"}],"items":[)"
          R"({"type":1,"name":"A","login":{"username":"al","password":"two","uris":[{"uri":"https://a.example"}]}},)"
          R"({"type":1,"name":"B","folderId":"f","login":{"totp":"JBSWY3DPEHPK3PXP","uris":[{"uri":"b.example"}]}}]})");
    }};

// One test per request, each within its own time budget.
class EveryDrawFailing : public RandomFailureRequests, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EveryDrawFailing, AnswersInternalFailureAndChangesNothing) {
  expect_every_draw_failing_changes_nothing(cases()[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Requests, EveryDrawFailing, ::testing::Range(std::size_t{0}, cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& param) {
                           std::string name;
                           for (const char c : std::string_view(cases()[param.param].name)) {
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           }
                           return name;
                         });

TEST_F(RandomFailureRequests, EveryDrawOfAnImportFailingChangesNothing) {
  expect_every_draw_failing_changes_nothing(kImportCase);
}

}  // namespace
}  // namespace tolvane::platform
