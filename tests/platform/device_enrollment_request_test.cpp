// Device enrollment through the exported function, with a device made outside
// the library (tests/vault/enrollment_codes.py): its code is reviewed and
// approved, the saved file opens with its identity and with the outside
// decryptor; a revoked device no longer opens it; revoking the session's own
// device leaves a session that saves a file that reopens.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <variant>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "platform/request_test_support.hpp"
#include "support/codec.hpp"
#include "support/json/json_reader.hpp"
#include "support/json/json_writer.hpp"
#include "support/time.hpp"
#include "vault/enrollment_codes.hpp"
#include "vault/outside_decryptor.hpp"

namespace tolvane::platform {
namespace {

using namespace request_test;

// A vault of the two-item document at the cheapest Argon2 cost, password "pw".
const std::string& enrollment_vault_text() {
  // Runs once, on first use. All tests share the resulting text and therefore its vault id, which
  // the enrollment codes are made for. Only the std::string copy outlives the lambda; the
  // SecureString it was written to ends there.
  static const std::string text = [] {
    auto vault = core::detail::create_vault_v3_with(
        {3, 65'536, 1, 19}, core::parse_vault_plaintext(two_item_document()).value(), as_bytes(std::string_view("pw")),
        std::nullopt, std::nullopt, kLibraryReopeningBound, system_random_source());
    SecureString out;
    core::write_vault_file_v3_json(vault.value().file, out);
    return std::string(out.view());
  }();
  return text;
}

// The parser returns one of several file types. std::get throws if the text is not a version 3
// file, so the callers can use the result without checking.
core::VaultFileV3 file_of(std::string_view text) {
  return std::get<core::VaultFileV3>(core::parse_vault_file(text).value());
}

// Needs a result that has a summary with a numeric revision: the pointers are followed unchecked,
// so this is for successful replies that carry a summary.
std::uint64_t summary_revision(const JsonValue& result) {
  return *result.find("summary")->find("revision")->as_unsigned();
}

// Review and approval take the same payload. The code goes in unescaped, so it must contain no
// quote or backslash.
std::string code_payload(const std::string& handle, std::string_view code) {
  return with_session(handle, R"("enrollmentCode":")" + std::string(code) + "\"");
}

// The device id is spliced in unescaped as well. It need not belong to a known device; two tests
// pass one that no grant has.
std::string revoke_payload(const std::string& handle, std::string_view device_id) {
  return with_session(handle, R"("deviceId":")" + std::string(device_id) + "\"");
}

// Decodes the blob anew on each call, so the caller gets an identity of its own to hand to an
// unlock. That lets one test try the same device before and after its revocation.
core::DeviceIdentity identity_of(const JsonValue& codes) {
  auto blob = base64url_decode(test::text_of(*codes.find("device"), "blob"));
  return core::parse_device_identity(blob.value()).value();
}

// The items' names of a document, in order.
std::string names(const core::TolvaneVaultPlaintext& document) {
  // Each name is followed by a semicolon, so a missing, extra or reordered item changes the
  // string. Two items give "a;b;".
  std::string out;
  for (const JsonValue& item : document.items) out += text_member(item, "name") + ";";
  return out;
}

using DeviceEnrollmentRequests = EmptyTableTest;

TEST_F(DeviceEnrollmentRequests, AnApprovedDeviceOpensTheSavedFileUntilItIsRevoked) {
  const std::string vault_id(file_of(enrollment_vault_text()).header.vault_id.view());
  // The codes are made for this vault's id at the present time; the review further down repeats
  // the vault id out of the code. Making them needs no session, only the id read from the file.
  const JsonValue codes = test::make_enrollment_codes(vault_id, utc_now().unix_ms);
  const std::string code(test::text_of(codes, "code"));
  const std::string fingerprint(test::text_of(codes, "fingerprint"));
  const JsonValue& device = *codes.find("device");
  const std::string device_id(test::text_of(device, "deviceId"));
  const std::string handle = unlock_handle(enrollment_vault_text());

  const JsonValue review = result_of(send(request("deviceEnrollment.review", code_payload(handle, code))));
  EXPECT_EQ(text_member(review, "fingerprint"), fingerprint);
  EXPECT_EQ(text_member(*review.find("publicIdentity"), "deviceId"), device_id);
  EXPECT_EQ(text_member(*review.find("publicIdentity"), "createdAt"), test::text_of(device, "createdAt"));
  EXPECT_EQ(text_member(*review.find("request"), "vaultId"), vault_id);
  EXPECT_EQ(*review.find("request")->find("protocolVersion"), JsonValue(std::uint64_t{1}));
  // One character too many is enough for a refusal: the code is not read leniently up to its valid
  // part.
  EXPECT_EQ(send(request("deviceEnrollment.review", code_payload(handle, code + "A"))), kInvalidData);

  const JsonValue approved = result_of(send(request("deviceEnrollment.approve", code_payload(handle, code))));
  EXPECT_EQ(*approved.find("changed"), JsonValue(true));
  EXPECT_EQ(text_member(approved, "fingerprint"), fingerprint);
  EXPECT_EQ(summary_revision(approved), 1u);
  EXPECT_EQ(*approved.find("summary")->find("dirty"), JsonValue(true));
  // Approving the same code twice is harmless. The second reply still gives the fingerprint, but
  // reports no change and leaves the revision at 1.
  const JsonValue again = result_of(send(request("deviceEnrollment.approve", code_payload(handle, code))));
  EXPECT_EQ(*again.find("changed"), JsonValue(false));
  EXPECT_EQ(text_member(again, "fingerprint"), fingerprint);
  EXPECT_EQ(summary_revision(again), 1u);

  // The saved file opens with the outside device's identity, to the document
  // the password opens, and the outside decryptor unwraps its grant.
  const std::string saved = saved_text(handle);
  auto by_device =
      core::unlock_with_device(file_of(saved), identity_of(codes), "2026-01-01T00:00:00Z", system_random_source());
  ASSERT_TRUE(by_device.ok()) << static_cast<int>(by_device.error().kind);
  auto by_password = core::open_vault_v3(file_of(saved), as_bytes(std::string_view("pw")), std::nullopt, std::nullopt,
                                         "2026-01-01T00:00:00Z", system_random_source());
  ASSERT_TRUE(by_password.ok());
  // Comparing the two documents alone would also pass if both were empty, so the next check fixes
  // the names. The escapes \xC3\xA9 are the UTF-8 bytes of an accented e, and the semicolon after
  // them ends the second escape.
  EXPECT_EQ(names(by_device->document), names(by_password->document));
  EXPECT_EQ(names(by_device->document), "Mail \xC3\xA9;Bank;");
  // Opening by device and by password must lead to the same 32-byte root key: the grant wraps the
  // vault's own key and not a second one.
  EXPECT_TRUE(std::equal(by_device->vault.root_key.data(), by_device->vault.root_key.data() + 32,
                         by_password->vault.root_key.data()));
  // The saved vault goes in as a JSON object, without quotes, because it is JSON text already. The
  // device's blob goes in as a string.
  const std::string input = R"({"vault":)" + saved + R"(,"password":"pw","keyfile":null,"devices":[")" +
                            std::string(test::text_of(device, "blob")) + R"("]})";
  EXPECT_EQ(test::run_outside_decryptor(input).answer, "ok");

  // Revoked: listed with its revocation time and without a root key, and the
  // next saved file no longer opens with it. A second revocation changes
  // nothing, not even the pending save token.
  const JsonValue revoked = result_of(send(request("deviceEnrollment.revoke", revoke_payload(handle, device_id))));
  EXPECT_EQ(*revoked.find("changed"), JsonValue(true));
  EXPECT_EQ(summary_revision(revoked), 2u);
  const JsonValue list = result_of(send(request("deviceEnrollment.list", with_session(handle))));
  const JsonArray& devices = *list.find("devices")->as_array();
  // Revocation keeps the device's entry in the registry, so the count stays at three and does not
  // drop to two.
  ASSERT_EQ(devices.size(), 3u);  // the creator, this session's device (its first save), the outside one
  // Counts the matches, because the checks in the loop run only for the revoked device. Without
  // the count, a list lacking that device would pass, and so would one naming it twice.
  std::size_t seen = 0;
  for (const JsonValue& grant : devices) {
    if (text_member(grant, "deviceId") != device_id) continue;
    ++seen;
    EXPECT_EQ(text_member(grant, "status"), "revoked");
    EXPECT_NE(text_member(grant, "revokedAt"), "<absent>");
    // An approved grant holds its wrapped root key in this member. With it gone, the entry records
    // the device but gives it nothing to unwrap.
    EXPECT_EQ(grant.find("rootKeyGrant"), nullptr);
  }
  EXPECT_EQ(seen, 1u);
  const std::string after_revocation = saved_text(handle);
  // The token must come from the latest save preparation and still be unconfirmed when the second
  // revocation is sent. Confirming it afterwards then shows that the unchanged answer did not
  // cancel it.
  const JsonValue prepared = result_of(send(request("vault.prepareSave", with_session(handle))));
  const std::string token = text_member(prepared, "saveToken");
  const JsonValue unchanged = result_of(send(request("deviceEnrollment.revoke", revoke_payload(handle, device_id))));
  EXPECT_EQ(*unchanged.find("changed"), JsonValue(false));
  EXPECT_EQ(summary_revision(unchanged), 2u);
  EXPECT_EQ(
      send(request("vault.confirmPersisted", with_session(handle, R"("saveToken":")" + token + "\""))).find("error"),
      std::string::npos);
  // The same identity opened the earlier file, so the revocation is what makes the difference. The
  // error is the generic unlock failure and does not say that the device was revoked.
  auto refused = core::unlock_with_device(file_of(after_revocation), identity_of(codes), "2026-01-01T00:00:00Z",
                                          system_random_source());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CoreErrorKind::GenericUnlock);
  // An id without a grant is invalid data, unlike a device already revoked, which gets a
  // successful reply with changed set to false.
  EXPECT_EQ(send(request("deviceEnrollment.revoke", revoke_payload(handle, "AAAAAAAAAAAAAAAAAAAAAA"))), kInvalidData);
}

TEST_F(DeviceEnrollmentRequests, RevokingTheOwnDeviceLeavesASessionThatSavesAndReopens) {
  const std::string handle = unlock_handle(enrollment_vault_text());
  // The save has to come before the list, since it is what puts this session's device in the
  // registry. Without it there would be no grant of its own to revoke.
  ASSERT_FALSE(saved_text(handle).empty());  // grants this session's device
  const JsonValue before = result_of(send(request("deviceEnrollment.list", with_session(handle))));
  const std::string own = text_member(before, "currentDeviceId");

  const JsonValue revoked = result_of(send(request("deviceEnrollment.revoke", revoke_payload(handle, own))));
  EXPECT_EQ(*revoked.find("changed"), JsonValue(true));
  const JsonValue after = result_of(send(request("deviceEnrollment.list", with_session(handle))));
  // Revoking its own device gives the session a new one at once, before any further save. The
  // registry then holds the creator, the revoked device and this successor, which makes three.
  const std::string successor = text_member(after, "currentDeviceId");
  EXPECT_NE(successor, own);
  ASSERT_EQ(after.find("devices")->as_array()->size(), 3u);
  for (const JsonValue& grant : *after.find("devices")->as_array()) {
    const std::string id = text_member(grant, "deviceId");
    if (id == own) {
      EXPECT_EQ(text_member(grant, "status"), "revoked");
    } else if (id == successor) {
      EXPECT_EQ(text_member(grant, "status"), "active");
    }
  }

  // An edit, a save, and the file reopens by password and by the successor.
  ASSERT_EQ(
      send(request("item.update", with_session(handle, R"("itemId":"i1","item":{"name":"Renamed"})"))).find("error"),
      std::string::npos);
  const std::string saved = saved_text(handle);
  ASSERT_FALSE(saved.empty());
  const std::string reopened = unlock_handle(saved);
  ASSERT_NE(reopened, "<absent>");
  const JsonValue items = result_of(send(request("item.list", with_session(reopened, R"("scope":"all")"))));
  EXPECT_EQ(text_member((*items.find("items")->as_array())[0], "name"), "Renamed");
  // Encoding the session's identity and parsing it again gives a separate copy, which can be moved
  // into the unlock while the session keeps its own. The table guard lasts only for the lambda and
  // is released before the unlock starts.
  core::DeviceIdentity identity = [&] {
    SessionTableGuard table = lock_session_table();
    return core::parse_device_identity(
               core::encode_device_identity(table.find(handle)->unlocked().device_identity).value())
        .value();
  }();
  // Succeeds only if the save after the revocation carried a root key grant for the successor, not
  // just an entry with its id.
  EXPECT_TRUE(
      core::unlock_with_device(file_of(saved), std::move(identity), "2026-01-01T00:00:00Z", system_random_source())
          .ok());
}

// The saved text altered in an approved grant, in each part its root key's
// sealing binds, or in a revoked grant given a root key again: the manifest's
// digest of the registry no longer holds and the unlock refuses the file.
TEST_F(DeviceEnrollmentRequests, AGrantAlteredInTheSavedTextIsRefusedAtUnlock) {
  const std::string vault_id(file_of(enrollment_vault_text()).header.vault_id.view());
  const JsonValue codes = test::make_enrollment_codes(vault_id, utc_now().unix_ms);
  const std::string device_id(test::text_of(*codes.find("device"), "deviceId"));
  const std::string handle = unlock_handle(enrollment_vault_text());
  ASSERT_EQ(*result_of(send(request("deviceEnrollment.approve",
                                    code_payload(handle, std::string(test::text_of(codes, "code"))))))
                 .find("changed"),
            JsonValue(true));
  // The two files are taken from one session in this order: first with the grant active, then,
  // after the revocation, with its root key gone. The last case below combines parts of both.
  const JsonValue approved = parse_json_value(saved_text(handle)).value();
  ASSERT_TRUE(result_of(send(request("deviceEnrollment.revoke", revoke_payload(handle, device_id)))).is_object());
  const JsonValue revoked = parse_json_value(saved_text(handle)).value();

  // The grant of `id` in a file's registry, and one of another device.
  const auto grant_of = [](JsonValue& file, std::string_view id, bool other) -> JsonObject& {
    // Returns a reference into the given file, so altering the grant alters that file. The
    // comparison with other flips the match: false picks the grant with this id, true the first
    // grant with a different id. If none fits, the failure is recorded and the file's own object
    // is returned, merely to have something to refer to.
    JsonObject& header = *file.as_object()->find("header")->as_object();
    for (JsonValue& g : *header.find("devices")->as_array()) {
      if ((g.find("deviceId")->as_string()->view() == id) != other) return *g.as_object();
    }
    ADD_FAILURE() << "no such grant";
    return *file.as_object();
  };
  // Another text of the same length and alphabet.
  const auto flipped = [](const JsonValue& text) {
    // The middle character becomes A, or B if it was A already, so the text always changes. The
    // middle also avoids the last character, whose low bits may be unused in base64. The text must
    // not be empty.
    std::string s(text.as_string()->view());
    s[s.size() / 2] = s[s.size() / 2] == 'A' ? 'B' : 'A';
    return JsonValue(std::string_view(s));
  };
  struct Case {
    std::string_view name;
    std::function<void(JsonObject& grant, const JsonObject& other)> alter;
  };
  // Makes an alteration of one member inside the grant's root key part, computing the new value
  // from the old one. The member name is kept as a view, which is fine for the string literals
  // passed here. The function given can be flipped itself or one made by words.
  const auto in_root_grant = [](std::string_view member, std::function<JsonValue(const JsonValue&)> value) {
    return [member, value](JsonObject& g, const JsonObject&) {
      JsonObject& root = *g.find("rootKeyGrant")->as_object();
      root.set(member, value(*root.find(member)));
    };
  };
  const auto words = [](std::string_view word) { return [word](const JsonValue&) { return JsonValue(word); }; };
  // Each case changes a single member. Public keys are replaced by real keys from another device's
  // grant, not by damaged text, so the file still holds well-formed keys and has to be refused for
  // not matching.
  const Case cases[] = {
      {"deviceId", [&](JsonObject& g, const JsonObject&) { g.set("deviceId", flipped(*g.find("deviceId"))); }},
      {"createdAt", [](JsonObject& g,
                       const JsonObject&) { g.set("createdAt", JsonValue(std::string_view("2020-01-01T00:00:00Z"))); }},
      {"encryptionPublicKey",
       [](JsonObject& g, const JsonObject& o) {
         g.set("encryptionPublicKey", o.find("encryptionPublicKey")->clone());
       }},
      {"signingPublicKey",
       [](JsonObject& g, const JsonObject& o) { g.set("signingPublicKey", o.find("signingPublicKey")->clone()); }},
      {"kdf", in_root_grant("kdf", words("ecdh-p256"))},
      {"ephemeralPublicKey",
       [](JsonObject& g, const JsonObject& o) {
         g.find("rootKeyGrant")->as_object()->set("ephemeralPublicKey", o.find("encryptionPublicKey")->clone());
       }},
      {"hkdfSalt", in_root_grant("hkdfSalt", flipped)},
      {"cipher", in_root_grant("cipher", words("aes-128-gcm"))},
      {"nonce", in_root_grant("nonce", flipped)},
  };
  // The file is written out as JSON and then quoted as a string, the form in which the request
  // takes a vault. The password is the right one, so a refusal can come only from the file. The
  // two untouched files at the end take the same route, which shows that parsing and rewriting
  // alone do not break it.
  const auto unlocked = [](const JsonValue& file) {
    return send(request("vault.unlock",
                        R"({"encryptedVault":)" + json_literal(to_json_text(file).view()) + R"(,"password":"pw"})"));
  };
  const std::string corrupt = error_reply("corrupt_or_tampered_vault", "The vault could not be verified", "t-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // Each case starts from a new clone, so alterations do not add up and every refusal belongs to
    // one member.
    JsonValue file = approved.clone();
    JsonObject& other = grant_of(file, device_id, true);
    // The alteration reads the other grant from a copy, so the values it takes do not depend on
    // the tree it is changing.
    const JsonObject kept = other.clone();
    c.alter(grant_of(file, device_id, false), kept);
    EXPECT_EQ(unlocked(file), corrupt);
  }
  {
    SCOPED_TRACE("revoked with a root key");
    JsonValue file = revoked.clone();
    JsonValue source = approved.clone();
    JsonObject& grant = grant_of(file, device_id, false);
    // Confirms the starting point: the revoked grant has no root key, so the line after it adds
    // the only difference from a file that opens.
    ASSERT_EQ(grant.find("rootKeyGrant"), nullptr);
    grant.set("rootKeyGrant", grant_of(source, device_id, false).find("rootKeyGrant")->clone());
    EXPECT_EQ(unlocked(file), corrupt);
  }
  // The one session is the test's own, so none of the refused unlocks left one behind. This must
  // be counted before the two successful unlocks below, each of which opens another.
  EXPECT_EQ(open_session_count(), 1u);
  // Untouched, both files open.
  EXPECT_TRUE(result_of(unlocked(approved)).is_object());
  EXPECT_TRUE(result_of(unlocked(revoked)).is_object());
}

// An approval whose grant would take the file past the reopening bound is
// refused and leaves the session as it was; with room it passes.
TEST_F(DeviceEnrollmentRequests, AnApprovalPastTheReopeningBoundLeavesTheSessionAlone) {
  const std::string vault_id(file_of(enrollment_vault_text()).header.vault_id.view());
  const JsonValue codes = test::make_enrollment_codes(vault_id, utc_now().unix_ms);
  const std::string code(test::text_of(codes, "code"));
  const std::string handle = unlock_handle(enrollment_vault_text());
  // Saving first puts the session's own device in the file, so the size measured below already
  // includes it and the approval has only the new grant to add.
  const std::string saved = saved_text(handle);
  const auto session_now = [&] {
    SessionTableGuard table = lock_session_table();
    return session_snapshot(*table.find(handle));
  };
  const std::string before = session_now();
  {
    // The bound leaves 100 bytes beyond the present file: enough for the file as it is, too little
    // for another grant with its keys and wrapped root key. It applies only within this block.
    ReopeningBoundHooks bound(ReopeningBound{core::embedded_vault_file_v3_size(file_of(saved)) + 100});
    EXPECT_EQ(send(request("deviceEnrollment.approve", code_payload(handle, code))), kInvalidData);
    EXPECT_EQ(session_now(), before);
  }
  // The same code that was just refused is accepted under the usual bound, so the refusal neither
  // used it up nor left a trace of the device.
  const JsonValue approved = result_of(send(request("deviceEnrollment.approve", code_payload(handle, code))));
  EXPECT_EQ(*approved.find("changed"), JsonValue(true));
}

// At the last revision the unchanged answers still come, before the
// revision check; a change is refused with the session as it was.
TEST_F(DeviceEnrollmentRequests, AtTheLastRevisionOnlyTheUnchangedAnswersSucceed) {
  const std::string vault_id(file_of(enrollment_vault_text()).header.vault_id.view());
  const JsonValue codes = test::make_enrollment_codes(vault_id, utc_now().unix_ms);
  const std::string code(test::text_of(codes, "code"));
  const std::string device_id(test::text_of(*codes.find("device"), "deviceId"));
  const std::string handle = unlock_handle(enrollment_vault_text());
  ASSERT_FALSE(saved_text(handle).empty());
  const std::string own =
      text_member(result_of(send(request("deviceEnrollment.list", with_session(handle)))), "currentDeviceId");
  // This approval and the revocation after it are made while revisions are still available.
  // Repeating them at the limit then asks for something already done, which needs no new revision.
  ASSERT_EQ(*result_of(send(request("deviceEnrollment.approve", code_payload(handle, code)))).find("changed"),
            JsonValue(true));
  ASSERT_EQ(*result_of(send(request("deviceEnrollment.revoke", revoke_payload(handle, own)))).find("changed"),
            JsonValue(true));
  {
    SessionTableGuard table = lock_session_table();
    SessionAccess::set_revision(*table.find(handle), UINT64_MAX);
  }
  // The repeated approval is answered in full, fingerprint included, although no revision is left
  // to spend.
  const JsonValue approved = result_of(send(request("deviceEnrollment.approve", code_payload(handle, code))));
  EXPECT_EQ(*approved.find("changed"), JsonValue(false));
  EXPECT_EQ(text_member(approved, "fingerprint"), test::text_of(codes, "fingerprint"));
  EXPECT_EQ(*result_of(send(request("deviceEnrollment.revoke", revoke_payload(handle, own)))).find("changed"),
            JsonValue(false));
  // Writes out the session's file directly, without sending a save request, so that taking the
  // snapshot does not itself act on the session.
  const auto file_now = [&] {
    SessionTableGuard table = lock_session_table();
    SecureString text;
    core::write_vault_file_v3_json(table.find(handle)->unlocked().file, text);
    return std::string(text.view());
  };
  const std::string before = file_now();
  const std::string limit = error_reply("revision_limit", "The vault revision limit was reached", "t-1");
  // The outside device is still active, so revoking it would be a real change and needs a revision
  // that is not there.
  EXPECT_EQ(send(request("deviceEnrollment.revoke", revoke_payload(handle, device_id))), limit);
  // With revisions left, an unknown id is answered as invalid data. Here it gets the limit reply,
  // so the revision is checked before the id is rejected, but after the test for a device already
  // revoked.
  EXPECT_EQ(send(request("deviceEnrollment.revoke", revoke_payload(handle, "AAAAAAAAAAAAAAAAAAAAAA"))), limit);
  EXPECT_EQ(file_now(), before);
}

}  // namespace
}  // namespace tolvane::platform
