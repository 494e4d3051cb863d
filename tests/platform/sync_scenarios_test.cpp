// sync.review and sync.resolve through the exported function over two copies
// of one vault that two sessions edited and saved apart: each scenario's
// relationship, conflicts and flags; each way of resolving it, the merged
// file opened by the outside decryptor and by vault.unlock into the session's
// document; and the refusals that leave the session as it was.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault/attachments.hpp"
#include "core/vault/manifest.hpp"
#include "platform/outside_reader_support.hpp"
#include "platform/sync_test_support.hpp"
#include "vault/outside_decryptor.hpp"

namespace tolvane::platform {
namespace {

using namespace sync_test;

constexpr std::int64_t kEditTime = 1'780'000'000'000;  // 2026-05-28

void rename(const std::string& handle, std::string_view item, std::string_view name) {
  must("item.update", handle,
       R"("itemId":")" + std::string(item) + R"(","item":{"name":")" + std::string(name) + "\"}");
}

void purge(const std::string& handle, std::string_view item) {
  const std::string ids = R"("itemIds":[")" + std::string(item) + "\"]";
  must("item.trash", handle, ids);
  must("item.purge", handle, ids);
}

std::string base_text(const SessionPair&) { return sync_base().text; }

// ---- how each scenario's copies come apart; each returns the other copy ----

std::string own_text(const SessionPair& p) { return session_file(p.local); }

std::string saved_twice(const SessionPair& p) {
  const std::string first = save(p.local);
  save(p.local);
  return first;
}

std::string local_edits(const SessionPair& p) {
  rename(p.local, "i1", "Mail L");
  must("folder.create", p.local, R"("name":"Home")");
  add_attachment(p.local, "i2", "bytes the local copy added");
  save(p.local);
  return base_text(p);
}

std::string remote_edits(const SessionPair& p) {
  rename(p.remote, "i1", "Mail R");
  purge(p.remote, "i3");
  add_attachment(p.remote, "i2", "bytes the remote copy added");
  return save(p.remote);
}

std::string remote_approves_a_device(const SessionPair& p) {
  const JsonValue codes = test::make_enrollment_codes(sync_base().vault_id, utc_now().unix_ms);
  must("deviceEnrollment.approve", p.remote,
       R"("enrollmentCode":")" + std::string(test::text_of(codes, "code")) + "\"");
  return save(p.remote);
}

std::string remote_revokes_a_device(const SessionPair& p) {
  must("deviceEnrollment.revoke", p.remote, R"("deviceId":")" + sync_base().outside_device + "\"");
  return save(p.remote);
}

std::string different_records(const SessionPair& p) {
  rename(p.local, "i1", "Mail L");
  add_attachment(p.local, "i1", "a second attachment, local");
  save(p.local);
  rename(p.remote, "i2", "Bank R");
  purge(p.remote, "i3");
  add_attachment(p.remote, "i2", "an attachment, remote");
  return save(p.remote);
}

// Each side restamps the document at its own time; the settings stay as they were.
std::string settings_restated_on_both(const SessionPair& p) {
  std::int64_t at = kEditTime;
  for (const std::string* handle : {&p.local, &p.remote}) {
    FixedClock clock(at += 1000);
    InstalledHooks installed(clock);
    must("settings.update", *handle, R"("settings":{"recovery":{"trashRetentionDays":30}})");
  }
  save(p.local);
  return save(p.remote);
}

std::string one_record_on_both(const SessionPair& p) {
  rename(p.local, "i1", "Mail L");
  rename(p.remote, "i1", "Mail R");
  save(p.local);
  return save(p.remote);
}

// A new wrap costs a key derivation at full strength, so the copy is made
// once and each case that needs it takes the same text.
std::string remote_rewraps(const SessionPair& p) {
  static const std::string text = [&] {
    must("vault.rewrapCredentials", p.remote, R"("currentPassword":"pw","newPassword":"pw2")");
    return save(p.remote);
  }();
  return text;
}

// The base with the first item's attachment sealed again (same bytes, new
// nonces) and a new manifest: its owner's records are the same on both sides.
std::string attachment_resealed(const SessionPair&) {
  const SyncBase& base = sync_base();
  core::VaultFileV3 file = file_of(base.text);
  for (core::AttachmentV3& attachment : file.attachments) {
    if (attachment.attachment_id.view() != base.attachment) continue;
    auto bytes = core::open_attachment(base.root_key, base.vault_id, file.records, attachment).value();
    attachment =
        core::seal_attachment(base.root_key, base.vault_id, file.records, base.attachment,
                              attachment.owner_record_id.view(), bytes, attachment.chunk_size, system_random_source())
            .value();
  }
  file.manifest = core::seal_manifest(base.root_key, core::ManifestHeaderView::of(file.header), file.records,
                                      file.attachments, system_random_source())
                      .value();
  return text_of(file);
}

// The same edit at the same time on both sides: byte-identical payloads.
std::string same_edit_on_both(const SessionPair& p) {
  {
    FixedClock clock(kEditTime);
    InstalledHooks installed(clock);
    must("item.markUsed", p.local, R"("itemId":"i2")");
    must("item.markUsed", p.remote, R"("itemId":"i2")");
  }
  save(p.local);
  return save(p.remote);
}

// Edits the session's file lacks yet: a review and a resolve count them as
// the local copy's.
std::string unsaved_local_edit(const SessionPair& p) {
  rename(p.local, "i1", "Mail L");
  must("folder.create", p.local, R"("name":"Home")");
  return base_text(p);
}

std::string unsaved_local_edit_and_remote_edit(const SessionPair& p) {
  rename(p.remote, "i2", "Bank R");
  const std::string remote = save(p.remote);
  rename(p.local, "i1", "Mail L");
  return remote;
}

std::string remote_revokes_this_device(const SessionPair& p) {
  must("deviceEnrollment.revoke", p.remote, R"("deviceId":")" + session_device(p.local) + "\"");
  return save(p.remote);
}

// ---- the table ----

struct Conflict {
  std::string_view entity_type;
  std::string_view entity_id;
  std::string_view label;
};

// One way of resolving: the choice for item i1's conflict and the wrap
// choice (each absent when not given, or the raw text given); the items'
// names the merged document must hold ("" for a refusal) and the one password
// that opens the merged file.
struct Choice {
  std::optional<std::string_view> i1;
  std::optional<std::string_view> wrap;
  std::string_view names;
  std::string_view password = kPassword;
};

// Both records that differ carry equal payloads and equal timestamps, so the
// newer side of each is the one with the greater revision id.
constexpr std::string_view kByRevisionIds = "<by revision ids>";

struct Scenario {
  std::string_view name;
  std::string (*other_copy)(const SessionPair&);
  std::string_view relationship;
  std::vector<Conflict> conflicts;
  bool wrap_conflict;
  bool local_revoked;
  std::vector<Choice> choices;
  // The local copy holds edits its file lacks.
  bool unsaved = false;
};

constexpr std::string_view kBaseNames = "Mail;Bank;Old;";

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"the session's own text", own_text, "identical", {}, false, false, {{{}, {}, kBaseNames}}},
      {"a text saved twice without change", saved_twice, "identical", {}, false, false, {{{}, {}, kBaseNames}}},
      {"local edits, a folder and an attachment",
       local_edits,
       "local-ahead",
       {},
       false,
       false,
       {{{}, {}, "Mail L;Bank;Old;"}}},
      {"remote edit, purge and attachment", remote_edits, "remote-ahead", {}, false, false, {{{}, {}, "Mail R;Bank;"}}},
      {"a device only the remote copy approved",
       remote_approves_a_device,
       "remote-ahead",
       {},
       false,
       false,
       {{{}, {}, kBaseNames}}},
      {"a revocation only the remote copy holds",
       remote_revokes_a_device,
       "remote-ahead",
       {},
       false,
       false,
       {{{}, {}, kBaseNames}}},
      {"different records on each side",
       different_records,
       "merge-ready",
       {},
       false,
       false,
       // A choice for a record that is in no conflict is never consulted.
       {{{}, {}, "Mail L;Bank R;"}, {"remote", "remote", "Mail L;Bank R;"}}},
      {"the structure record on both sides",
       settings_restated_on_both,
       "merge-ready",
       {},
       false,
       false,
       {{{}, {}, kBaseNames}}},
      {"one record on both sides",
       one_record_on_both,
       "conflicts",
       {{"item", "i1", "Item: Mail L"}},
       false,
       false,
       {{"local", {}, "Mail L;Bank;Old;"},
        {"remote", {}, "Mail R;Bank;Old;"},
        {{}, {}, ""},
        {"Local", {}, ""},
        {"remote ", {}, ""}}},
      {"the credential wrap alone",
       remote_rewraps,
       "conflicts",
       {},
       true,
       false,
       {{{}, "local", kBaseNames, "pw"},
        {{}, "remote", kBaseNames, "pw2"},
        {{}, {}, ""},
        {"local", {}, ""},
        {{}, "Remote", ""}}},
      {"an attachment alone",
       attachment_resealed,
       "conflicts",
       {{"item", "i1", "Item: Mail"}},
       false,
       false,
       {{"local", {}, kBaseNames}, {"remote", {}, kBaseNames}, {{}, {}, ""}}},
      {"byte-identical edits", same_edit_on_both, kByRevisionIds, {}, false, false, {{{}, {}, kBaseNames}}},
      {"an unsaved local edit",
       unsaved_local_edit,
       "local-ahead",
       {},
       false,
       false,
       {{{}, {}, "Mail L;Bank;Old;"}},
       true},
      {"an unsaved local edit and a remote edit",
       unsaved_local_edit_and_remote_edit,
       "merge-ready",
       {},
       false,
       false,
       {{{}, {}, "Mail L;Bank R;Old;"}},
       true},
      {"this device revoked by the remote copy",
       remote_revokes_this_device,
       "remote-ahead",
       {},
       false,
       true,
       {{{}, {}, ""}, {"local", "local", ""}}},
  };
  return table;
}

// The relationship the comparison must find when the differing records tie
// in payload and time: each side is ahead where its revision id is greater.
std::string relationship_by_revision_ids(const std::string& local_text, const std::string& remote_text) {
  const core::VaultFileV3 local = file_of(local_text), remote = file_of(remote_text);
  bool local_ahead = false, remote_ahead = false;
  for (const core::RecordRevisionV3& mine : local.records) {
    const core::RecordRevisionV3* theirs = revision_of(remote, mine.record_id.view());
    if (theirs == nullptr || theirs->revision_id.view() == mine.revision_id.view()) continue;
    (mine.revision_id.view() < theirs->revision_id.view() ? remote_ahead : local_ahead) = true;
  }
  if (local_ahead && remote_ahead) return "merge-ready";
  return local_ahead ? "local-ahead" : remote_ahead ? "remote-ahead" : "identical";
}

std::string resolution_json(const Choice& choice) {
  std::string out = R"({"recordChoices":{)";
  if (choice.i1) out += json_literal("record:" + record_id_of("item", "i1")) + ":" + json_literal(*choice.i1);
  out += "}";
  if (choice.wrap) out += R"(,"credentialWrapChoice":)" + json_literal(*choice.wrap);
  return out + "}";
}

void check_review(const Scenario& s, const SessionPair& p, const std::string& remote) {
  const std::string local = session_file(p.local);
  const std::string before = session_state(p.local);
  const JsonValue status = result_of(review(p.local, remote));
  EXPECT_EQ(session_state(p.local), before) << "review changed the session";

  const std::string expected =
      s.relationship == kByRevisionIds ? relationship_by_revision_ids(local, remote) : std::string(s.relationship);
  EXPECT_EQ(text_member(status, "relationship"), expected);
  EXPECT_EQ(text_member(status, "vaultId"), sync_base().vault_id);
  // With unsaved edits the local copy is the file a save would build now.
  if (!s.unsaved) {
    EXPECT_EQ(text_member(status, "localUpdatedAt"), file_of(local).header.updated_at.view());
  }
  EXPECT_EQ(text_member(status, "remoteUpdatedAt"), file_of(remote).header.updated_at.view());
  ASSERT_NE(status.find("credentialWrapConflict"), nullptr);
  EXPECT_EQ(*status.find("credentialWrapConflict"), JsonValue(s.wrap_conflict));
  EXPECT_EQ(*status.find("localDeviceRevoked"), JsonValue(s.local_revoked));
  const JsonValue* conflicts = status.find("recordConflicts");
  ASSERT_TRUE(conflicts != nullptr && conflicts->is_array());
  ASSERT_EQ(conflicts->as_array()->size(), s.conflicts.size());
  const core::VaultFileV3 local_file = file_of(local), remote_file = file_of(remote);
  for (std::size_t i = 0; i < s.conflicts.size(); ++i) {
    const JsonValue& found = (*conflicts->as_array())[i];
    const Conflict& want = s.conflicts[i];
    const std::string record_id = record_id_of(want.entity_type, want.entity_id);
    EXPECT_EQ(text_member(found, "id"), "record:" + record_id);
    EXPECT_EQ(text_member(found, "recordId"), record_id);
    EXPECT_EQ(text_member(found, "entityType"), want.entity_type);
    EXPECT_EQ(text_member(found, "entityId"), want.entity_id);
    EXPECT_EQ(text_member(found, "label"), want.label);
    const core::RecordRevisionV3* mine = revision_of(local_file, record_id);
    const core::RecordRevisionV3* theirs = revision_of(remote_file, record_id);
    ASSERT_TRUE(mine != nullptr && theirs != nullptr);
    EXPECT_EQ(text_member(found, "localTimestamp"), mine->timestamp.view());
    EXPECT_EQ(text_member(found, "remoteTimestamp"), theirs->timestamp.view());
  }
}

// "deviceId status" of every grant of a registry, in its order.
std::vector<std::string> registry_of(const core::VaultFileV3& file) {
  std::vector<std::string> out;
  for (const core::DeviceGrantV3& grant : file.header.devices) {
    out.push_back(std::string(grant.device_id.view()) + " " + std::string(grant.status.view()));
  }
  return out;
}

// The merged registry holds every device of either copy, in ascending id
// order, and a device revoked by either copy stays revoked.
void check_merged_registry(const core::VaultFileV3& local, const core::VaultFileV3& remote,
                           const core::VaultFileV3& merged) {
  std::map<std::string, std::string> expected;
  for (const core::VaultFileV3* file : {&local, &remote}) {
    for (const core::DeviceGrantV3& grant : file->header.devices) {
      std::string& status = expected[std::string(grant.device_id.view())];
      if (status != "revoked") status = std::string(grant.status.view());
    }
  }
  std::vector<std::string> want;
  for (const auto& [id, status] : expected) want.push_back(id + " " + status);
  EXPECT_EQ(registry_of(merged), want);
}

// The merged file against the two copies it came from: every record but the
// structure record is one side's revision as it stood (the chosen side's for
// i1), the structure record is this device's new revision after the local
// one, and the attachment of i1 is the chosen side's when the copies differ.
void check_merged_file(const Scenario& s, const Choice& choice, const std::string& local_text,
                       const std::string& remote_text, const std::string& merged_text, const std::string& device) {
  const core::VaultFileV3 local = file_of(local_text), remote = file_of(remote_text), merged = file_of(merged_text);
  const std::string metadata = record_id_of("metadata", "doc-1");
  const std::string i1 = record_id_of("item", "i1");
  // The choice for i1 counts only where i1 is in conflict.
  const std::string_view chosen_i1 = s.conflicts.empty() || !choice.i1 ? std::string_view() : *choice.i1;
  for (const core::RecordRevisionV3& revision : merged.records) {
    const core::RecordRevisionV3* mine = revision_of(local, revision.record_id.view());
    const core::RecordRevisionV3* theirs = revision_of(remote, revision.record_id.view());
    if (revision.record_id.view() == metadata) {
      EXPECT_EQ(revision.device_id.view(), device);
      ASSERT_NE(mine, nullptr);
      // After unsaved edits its parent is the revision a save would seal now.
      if (!s.unsaved) {
        EXPECT_EQ(revision.parent_revision_id ? revision.parent_revision_id->view() : std::string_view(),
                  mine->revision_id.view());
      }
      continue;
    }
    if (revision.record_id.view() == i1 && !chosen_i1.empty()) {
      const core::RecordRevisionV3* chosen = chosen_i1 == "remote" ? theirs : mine;
      ASSERT_NE(chosen, nullptr);
      EXPECT_TRUE(revision == *chosen) << "i1 is not the chosen side's revision";
      continue;
    }
    // An unsaved edit is sealed by this device after the file's revision.
    const bool sealed_for_unsaved_edit =
        s.unsaved && revision.device_id.view() == device &&
        (mine == nullptr
             ? !revision.parent_revision_id
             : revision.parent_revision_id && revision.parent_revision_id->view() == mine->revision_id.view());
    EXPECT_TRUE((mine != nullptr && revision == *mine) || (theirs != nullptr && revision == *theirs) ||
                sealed_for_unsaved_edit)
        << "a revision neither copy holds: " << revision.record_id.view();
  }
  check_merged_registry(local, remote, merged);
  if (chosen_i1.empty()) return;
  const core::VaultFileV3& chosen = chosen_i1 == "remote" ? remote : local;
  for (const core::AttachmentV3& attachment : merged.attachments) {
    if (attachment.attachment_id.view() != sync_base().attachment) continue;
    bool found = false;
    for (const core::AttachmentV3& candidate : chosen.attachments) found |= candidate == attachment;
    EXPECT_TRUE(found) << "the attachment of i1 is not the chosen side's";
  }
}

// A refused resolve leaves the session as it was, its pending save token
// included: the token still confirms afterwards.
void check_refusal(const Choice& choice, const SessionPair& p, const std::string& remote) {
  const std::string token = text_member(prepare_save(p.local), "saveToken");
  const std::string before = session_state(p.local);
  EXPECT_EQ(resolve(p.local, remote, resolution_json(choice)), kInvalidData);
  EXPECT_EQ(session_state(p.local), before) << "a refused resolve changed the session";
  const JsonValue confirmed = must("vault.confirmPersisted", p.local, R"("saveToken":")" + token + "\"");
  ASSERT_NE(confirmed.find("summary"), nullptr);
  EXPECT_EQ(*confirmed.find("summary")->find("dirty"), JsonValue(false));
}

void check_resolve(const Scenario& s, const Choice& choice, const SessionPair& p, const std::string& remote) {
  if (choice.names.empty()) return check_refusal(choice, p, remote);
  const std::string local_file = session_file(p.local);
  const std::uint64_t revision =
      with_session_state(p.local, [](const VaultSession* session) { return session->revision(); });
  const std::string reply = resolve(p.local, remote, resolution_json(choice));
  const JsonValue answer = result_of(reply);
  ASSERT_NE(answer.find("summary"), nullptr) << reply;
  EXPECT_EQ(*answer.find("changed"), JsonValue(true));
  EXPECT_EQ(text_member(answer, "saveToken").size(), 43u);
  EXPECT_EQ(*answer.find("summary")->find("revision"), JsonValue(revision + 1));
  EXPECT_EQ(*answer.find("summary")->find("dirty"), JsonValue(true));
  const std::string merged = text_member(answer, "encryptedVault");
  EXPECT_EQ(merged, session_file(p.local));
  const std::string document = session_document(p.local);
  EXPECT_EQ(item_names(document), choice.names);
  check_merged_file(s, choice, local_file, remote, merged, session_device(p.local));

  // The outside reader finds the session's document, payloads and every
  // referenced attachment in the merged file.
  const SecureString blob = device_blob(p.local);
  EXPECT_EQ(test::run_outside_decryptor(decryptor_input(merged, p.local, choice.password, std::nullopt, {blob.view()},
                                                        referenced_attachments(document))
                                            .view())
                .answer,
            "ok");
  // vault.unlock opens it into the same document; after a wrap conflict,
  // with the chosen side's password only.
  const std::string reopened = text_member(result_of(unlock(merged, choice.password)), "sessionHandle");
  EXPECT_EQ(session_document(reopened), document);
  if (s.wrap_conflict) {
    const std::string_view other = choice.password == kPassword ? "pw2" : kPassword;
    EXPECT_NE(unlock(merged, other).find(R"("code":"wrong_credentials")"), std::string::npos);
  }
}

// One case per scenario, so that each runs on its own.
class SyncScenarios : public EmptyTableTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(SyncScenarios, ReviewAndEveryWayOfResolving) {
  const Scenario& s = scenarios()[GetParam()];
  for (const Choice& choice : s.choices) {
    SCOPED_TRACE(resolution_json(choice));
    SessionPair pair;
    const std::string remote = s.other_copy(pair);
    check_review(s, pair, remote);
    check_resolve(s, choice, pair, remote);
    lock_session_table().close_all();
  }
}

// The scenario's name in words, as a case name: "one record" -> "OneRecord".
std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string out;
  bool word_start = true;
  for (char c : scenarios()[info.param].name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '\'') continue;
    if (alnum) out.push_back(word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    word_start = !alnum;
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, SyncScenarios, ::testing::Range<std::size_t>(0, scenarios().size()), case_name);

using SyncResolve = EmptyTableTest;

// A save token issued before a resolve no longer confirms; the merge's own
// token does, and the host may sync again from there.
TEST_F(SyncResolve, ReplacesThePendingToken) {
  SessionPair p;
  const std::string remote = different_records(p);
  const std::string old_token = text_member(prepare_save(p.local), "saveToken");
  const JsonValue answer = result_of(resolve(p.local, remote, "{}"));
  const std::string confirm_old = R"("saveToken":")" + old_token + "\"";
  EXPECT_NE(send(request("vault.confirmPersisted", with_session(p.local, confirm_old))).find("\"error\""),
            std::string::npos);
  const JsonValue confirmed =
      must("vault.confirmPersisted", p.local, R"("saveToken":")" + text_member(answer, "saveToken") + "\"");
  ASSERT_NE(confirmed.find("summary"), nullptr);
  EXPECT_EQ(*confirmed.find("summary")->find("dirty"), JsonValue(false));
  EXPECT_EQ(text_member(result_of(review(p.local, text_member(answer, "encryptedVault"))), "relationship"),
            "identical");
}

}  // namespace
}  // namespace tolvane::platform
