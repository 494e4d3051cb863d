#pragma once
// Two copies of one vault edited apart through the exported function, and the
// sync requests over them. Every scenario starts from one saved base that
// both of its sessions' devices already hold grants in (each session is a
// device unlock of that base), so a copy differs from the base only by what
// the scenario does to it.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/record_revision.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault/vault_open.hpp"
#include "core/vault/vault_structure.hpp"
#include "platform/request_hooks.hpp"
#include "platform/request_test_support.hpp"
#include "support/codec.hpp"
#include "support/time.hpp"
#include "vault/enrollment_codes.hpp"

namespace tolvane::platform::sync_test {

using namespace request_test;

inline constexpr std::string_view kPassword = "pw";
inline const std::string kTampered = error_reply("corrupt_or_tampered_vault", "The vault could not be verified", "t-1");
inline const std::string kNotV3 =
    error_reply("migration_required", "Encrypted sync requires a canonical V3 vault", "t-1");

inline core::VaultFileV3 file_of(std::string_view text) {
  return std::get<core::VaultFileV3>(core::inspect_vault(text).value());
}

inline std::string text_of(const core::VaultFileV3& file) {
  SecureString out;
  core::write_vault_file_v3_json(file, out);
  return std::string(out.view());
}

inline std::string unlock(std::string_view vault, std::string_view password = kPassword) {
  return send(request("vault.unlock", R"({"encryptedVault":)" + json_literal(vault) + R"(,"password":)" +
                                          json_literal(password) + "}"));
}

// vault.prepareSave's reply.
inline JsonValue prepare_save(const std::string& handle) {
  return result_of(send(request("vault.prepareSave", with_session(handle))));
}

// prepareSave, then confirmPersisted; the saved text.
inline std::string save_confirmed(const std::string& handle) {
  const JsonValue saved = prepare_save(handle);
  result_of(send(request("vault.confirmPersisted",
                         with_session(handle, R"("saveToken":")" + text_member(saved, "saveToken") + "\""))));
  return text_member(saved, "encryptedVault");
}

inline std::string save(const std::string& handle) { return text_member(prepare_save(handle), "encryptedVault"); }

// A request whose result the scenario needs; a failure is reported where it happens.
inline JsonValue must(std::string_view operation, const std::string& handle, std::string_view rest) {
  return result_of(send(request(operation, with_session(handle, rest))));
}

inline std::string review(const std::string& handle, std::string_view remote) {
  return send(request("sync.review", with_session(handle, R"("encryptedRemote":)" + json_literal(remote))));
}

// `resolution` is the resolution object's JSON text.
inline std::string resolve(const std::string& handle, std::string_view remote, std::string_view resolution) {
  return send(request("sync.resolve", with_session(handle, R"("encryptedRemote":)" + json_literal(remote) +
                                                               R"(,"resolution":)" + std::string(resolution))));
}

// What the sessions hold, read under the lock.
template <class Reader>
auto with_session_state(const std::string& handle, Reader reader) {
  SessionTableGuard table = lock_session_table();
  const VaultSession* session = table.find(handle);
  EXPECT_NE(session, nullptr) << "no session " << handle;
  return reader(session);
}

inline std::string session_file(const std::string& handle) {
  return with_session_state(handle, [](const VaultSession* s) { return s ? text_of(s->unlocked().file) : ""; });
}

inline std::string session_document(const std::string& handle) {
  return with_session_state(handle, [](const VaultSession* s) {
    SecureString out;
    if (s) core::write_vault_plaintext_json(s->document(), out);
    return std::string(out.view());
  });
}

inline std::string session_device(const std::string& handle) {
  return with_session_state(handle, [](const VaultSession* s) {
    return s ? std::string(s->unlocked().device_identity.device_id.view()) : "";
  });
}

// "name;name;" of the items of a vault document's JSON text, in order.
inline std::string item_names(std::string_view document) {
  auto value = parse_json_value(document);
  EXPECT_TRUE(value.ok()) << document;
  std::string out;
  if (!value.ok() || value->find("items") == nullptr) return out;
  for (const JsonValue& item : *value->find("items")->as_array()) out += text_member(item, "name") + ";";
  return out;
}

// Attachment bytes by attachment id, as the tests added them (standard base64).
inline std::map<std::string, std::string>& attachment_bytes() {
  static std::map<std::string, std::string> bytes;
  return bytes;
}

// attachment.add of `bytes` to `item`; the new attachment's id.
inline std::string add_attachment(const std::string& handle, std::string_view item, std::string_view bytes) {
  const std::string encoded = base64_encode(as_bytes(bytes));
  const JsonValue added =
      must("attachment.add", handle,
           R"("itemId":")" + std::string(item) + R"(","name":"a.bin","bytesBase64":")" + encoded + "\"");
  const JsonValue* attachment = added.find("attachment");
  const std::string id = attachment ? text_member(*attachment, "id") : "<none>";
  attachment_bytes()[id] = encoded;
  return id;
}

// The attachments a vault document's items and their history reference, as
// the outside decryptor's "attachments" object.
inline std::string referenced_attachments(std::string_view document) {
  auto value = parse_json_value(document);
  std::set<std::string_view, std::less<>> ids;
  if (value.ok() && value->find("items") != nullptr) {
    for (const JsonValue& item : *value->find("items")->as_array()) core::collect_attachment_ids(item, ids);
  }
  std::string out = "{";
  for (std::string_view id : ids) {
    if (out.size() > 1) out += ",";
    const auto known = attachment_bytes().find(std::string(id));
    out += json_literal(id) + ":" + json_literal(known == attachment_bytes().end() ? "<unknown>" : known->second);
  }
  return out + "}";
}

// The base both sessions of a scenario start from: a vault with three items
// (one with an attachment), a folder and settings, saved once by each of two
// sessions (so both devices hold grants) and holding the grant of a device
// approved from outside that never signs a record. Each device enrolled for
// device unlock.
struct SyncBase {
  std::string text;
  std::string local_enrolment;
  std::string remote_enrolment;
  std::string outside_device;
  std::string creator_device;
  std::string attachment;
  core::RootKey root_key;
  std::string vault_id;
};

inline std::string base_document() {
  const std::string stamps = R"("createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z")";
  return R"({"version":1,"id":"doc-1",)" + stamps + R"(,"items":[{"id":"i1","name":"Mail",)" + stamps +
         R"(,"username":"me@example.test"},{"id":"i2","name":"Bank",)" + stamps + R"(},{"id":"i3","name":"Old",)" +
         stamps + R"(}],"folders":[{"id":"f1","name":"Work",)" + stamps +
         R"(}],"settings":{"recovery":{"trashRetentionDays":30}}})";
}

inline SyncBase make_sync_base() {
  SyncBase base;
  auto created = core::detail::create_vault_v3_with(
      {3, 65'536, 1, 19}, core::parse_vault_plaintext(base_document()).value(), as_bytes(kPassword), std::nullopt,
      std::nullopt, kLibraryReopeningBound, system_random_source());
  base.creator_device = std::string(created.value().file.header.devices.front().device_id.view());
  const std::string first = text_of(created.value().file);

  const std::string local = text_member(result_of(unlock(first)), "sessionHandle");
  base.attachment = add_attachment(local, "i1", "bytes the base carries on its first item");
  const std::string after_local = save_confirmed(local);
  base.local_enrolment = text_member(must("deviceUnlock.enroll", local, ""), "enrollmentBase64");

  const std::string remote = text_member(result_of(unlock(after_local)), "sessionHandle");
  const std::string vault_id(file_of(after_local).header.vault_id.view());
  const JsonValue codes = test::make_enrollment_codes(vault_id, utc_now().unix_ms);
  base.outside_device = std::string(test::text_of(*codes.find("device"), "deviceId"));
  must("deviceEnrollment.approve", remote, R"("enrollmentCode":")" + std::string(test::text_of(codes, "code")) + "\"");
  base.text = save_confirmed(remote);
  base.remote_enrolment = text_member(must("deviceUnlock.enroll", remote, ""), "enrollmentBase64");
  lock_session_table().close_all();

  auto opened = core::open_vault_v3(file_of(base.text), as_bytes(kPassword), std::nullopt, std::nullopt,
                                    "2026-01-01T00:00:00Z", system_random_source());
  base.root_key = opened.value().vault.root_key.clone();
  base.vault_id = vault_id;
  return base;
}

inline const SyncBase& sync_base() {
  static const SyncBase base = make_sync_base();
  return base;
}

inline std::string unlock_by_device(const std::string& enrolment) {
  return text_member(
      result_of(send(request("deviceUnlock.unlock", R"({"encryptedVault":)" + json_literal(sync_base().text) +
                                                        R"(,"enrollmentBase64":)" + json_literal(enrolment) + "}"))),
      "sessionHandle");
}

// The two sessions of a scenario, both over the base.
struct SessionPair {
  std::string local = unlock_by_device(sync_base().local_enrolment);
  std::string remote = unlock_by_device(sync_base().remote_enrolment);
};

inline std::string record_id_of(std::string_view type, std::string_view entity) {
  const SyncBase& base = sync_base();
  return std::string(core::compute_record_id(base.root_key, base.vault_id, type, entity).value().view());
}

inline const core::RecordRevisionV3* revision_of(const core::VaultFileV3& file, std::string_view record_id) {
  for (const core::RecordRevisionV3& revision : file.records) {
    if (revision.record_id.view() == record_id) return &revision;
  }
  return nullptr;
}

// Every request of this thread reads one fixed time while it lives.
class FixedClock final : public RequestHooks {
 public:
  explicit FixedClock(std::int64_t unix_ms) noexcept : now_{unix_ms} {}
  UtcDateTime now() noexcept override { return now_; }

 private:
  UtcDateTime now_;
};

}  // namespace tolvane::platform::sync_test
