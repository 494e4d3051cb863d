// The comparison of two copies of one vault: how they relate, which records
// conflict, which side a merge takes by default, and the refusals of copies
// that cannot be copies of this vault.

#include "core/sync/sync_comparison.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/vault/attachments.hpp"
#include "core/vault/device_grant.hpp"
#include "sync/sync_copies.hpp"
#include "tests/probe/released_memory.hpp"
#include "vault/vault_fixture.hpp"

namespace tolvane::core {
namespace {

using namespace test;

using LocalEdit = std::function<void(OpenedVault&)>;
using RemoteCopy = std::function<VaultFileV3(const OpenedVault&)>;

// Sorts before kRemoteTime when the two are compared as texts, since both have one format and
// February precedes March. The document edits below write them as updatedAt, and put_revision
// takes kRemoteTime as a revision's timestamp.
constexpr std::string_view kLocalTime = "2025-02-01T00:00:00.000Z";
constexpr std::string_view kRemoteTime = "2025-03-01T00:00:00.000Z";

// Goes through set_member, so the item's updatedAt moves to `at` together with the name.
void rename(TolvaneVaultPlaintext& d, std::string_view id, std::string_view name, std::string_view at) {
  set_member(d, id, "name", name, at);
}

// Parsed anew on each call: a row may change the file it gets without touching the shared base
// text.
VaultFileV3 base_file() { return read_file(sync_base().text.view()); }

// The reference points into file.header.devices and holds only until that list is resized or
// reordered. A device without a grant throws, so a mistaken row fails at once instead of comparing
// an unchanged file.
DeviceGrantV3& grant_of(VaultFileV3& file, const SecureBytes& identity) {
  const DeviceIdentity device = identity_from(identity);
  for (DeviceGrantV3& g : file.header.devices) {
    if (g.device_id.view() == device.device_id.view()) return g;
  }
  throw std::runtime_error("no such grant");
}

// Changes the grant only: status, time and the dropped root key grant. The manifest is sealed over
// the header, so callers reseal it after this.
void revoke(DeviceGrantV3& grant, std::string_view at) {
  grant.status = SecureString(std::string_view("revoked"));
  grant.revoked_at = SecureString(at);
  grant.root_key_grant.reset();
}

// A file with one more granted device than `file`.
VaultFileV3 with_new_device(VaultFileV3 file) {
  const DeviceIdentity other = new_identity("2025-01-01T00:00:00Z");
  auto& devices = file.header.devices;
  devices.push_back(grant_root_key_to_device(sync_base().root_key, file.header.vault_id.view(),
                                             device_descriptor_of(other), system_random_source())
                        .value());
  // The new id can fall anywhere among the existing ones, so the appended grant is sorted into
  // place by deviceId, the order make_base also keeps. This comes before the manifest is sealed
  // over the header.
  std::sort(devices.begin(), devices.end(),
            [](const DeviceGrantV3& x, const DeviceGrantV3& y) { return x.device_id.view() < y.device_id.view(); });
  reseal_manifest(file);
  return file;
}

// The file with its attachment's bytes sealed again: other nonces, other
// ciphertexts, the same owner.
VaultFileV3 with_attachment_resealed(VaultFileV3 file) {
  // Item a owns att-a in the base too. The item's record is not touched, so the copy differs in
  // the attachment and the manifest alone.
  const SecureString owner = record_id_of("item", "a");
  file.attachments[0] =
      seal_attachment(sync_base().root_key, file.header.vault_id.view(), file.records, "att-a", owner.view(),
                      as_bytes(kAttachmentBytes), kAttachmentChunkSize, system_random_source())
          .value();
  // The manifest is sealed over the attachment list, so the one `file` came with still describes
  // the replaced attachment.
  reseal_manifest(file);
  return file;
}

// The figures of one row. Both flags default to false, so a row names them only when it expects a
// wrap conflict or a revoked device.
struct Expected {
  SyncRelationship relationship;
  // Conflict labels in list order.
  std::vector<std::string> conflicts;
  // "type:id" of every record whose default choice is "remote"; every other
  // default is "local".
  std::set<std::string> remote_defaults;
  bool wrap_conflict = false;
  bool device_revoked = false;
};

// `local` edits a freshly opened session first, and `remote` is then built with that edited
// session at hand. A remote can therefore copy the session's file or reuse its payloads, or ignore
// it and start from the base.
struct Scenario {
  const char* name;
  LocalEdit local;  // empty: the session as unlocked
  RemoteCopy remote;
  Expected expected;
};

// Record ids are computed with the root key, which is made anew with the base, so the expectations
// name records by entity, such as "item:a".
std::string entity_key(const RecordPayloadV3& p) {
  return std::string(p.entity_type.view()) + ":" + std::string(p.entity_id.view());
}

// What holds for every comparison beside the scenario's own figures: the
// conflicts name records by their ids and revisions, and every record of
// either copy has a default choice unless it is in conflict (or is the
// structure record, changed on both sides).
void expect_consistent(const OpenedVault& session, const VaultFileV3& remote, const SyncComparison& c) {
  const SyncStatusV3& s = c.status;
  EXPECT_EQ(s.vault_id.view(), session.vault.vault_id.view());
  EXPECT_EQ(s.local_updated_at.view(), session.vault.file.header.updated_at.view());
  EXPECT_EQ(s.remote_updated_at.view(), remote.header.updated_at.view());
  // Doubles as the check for duplicates: insert reports false when an id is already in the set.
  std::set<std::string> conflicting;
  for (const SyncRecordConflict& conflict : s.record_conflicts) {
    EXPECT_EQ(conflict.id.view(), "record:" + std::string(conflict.record_id.view()));
    EXPECT_EQ(conflict.record_id.view(), record_id_of(conflict.entity_type.view(), conflict.entity_id.view()).view());
    EXPECT_EQ(conflict.local_timestamp.view(),
              revision_of(session.vault.file, conflict.record_id.view()).timestamp.view());
    EXPECT_EQ(conflict.remote_timestamp.view(), revision_of(remote, conflict.record_id.view()).timestamp.view());
    EXPECT_TRUE(conflicting.insert(std::string(conflict.id.view())).second) << "two conflicts with one id";
  }
  // Starts as the union of the record ids in both files, so a record held by one side only needs a
  // default choice as well. Conflicts are then taken out, because those wait for the caller's
  // answer.
  std::set<std::string> expected_keys;
  for (const auto* file : {&session.vault.file, &remote}) {
    for (const RecordRevisionV3& r : file->records) expected_keys.insert(std::string(r.record_id.view()));
  }
  // Cuts the seven characters of "record:", so "record:xyz" erases "xyz". The loop above has
  // already checked that each conflict id is built this way.
  for (const std::string& id : conflicting) expected_keys.erase(id.substr(7));
  std::set<std::string> keys;
  for (const auto& [record_id, side] : c.default_choices) keys.insert(std::string(record_id.view()));
  // "d" is the base document's id, which names its structure record. This record alone may lack a
  // default without being listed as a conflict; when the comparison does give one, the key stays
  // expected.
  const std::string metadata_id(record_id_of("metadata", "d").view());
  if (!keys.contains(metadata_id)) expected_keys.erase(metadata_id);
  EXPECT_EQ(keys, expected_keys);
  // One opened payload for each record of the remote file, including those in conflict or with a
  // local default.
  EXPECT_EQ(c.remote_records.size(), remote.records.size());
}

// Turns the choices back into entity names. A record the session lacks, such as item c added
// remotely, is named from the comparison's remote payloads; all others are named from the
// session's record map.
std::set<std::string> remote_defaults(const OpenedVault& session, const SyncComparison& c) {
  std::set<std::string> out;
  for (const auto& [record_id, side] : c.default_choices) {
    if (side != SyncSide::remote) continue;
    const auto local = session.vault.record_map.find(record_id.view());
    out.insert(entity_key(local != session.vault.record_map.end() ? local->second
                                                                  : c.remote_records.find(record_id.view())->second));
  }
  return out;
}

// Keeps the list order, so comparing with the expected vector checks the order of the conflicts as
// well as their labels.
std::vector<std::string> labels(const SyncStatusV3& s) {
  std::vector<std::string> out;
  for (const SyncRecordConflict& conflict : s.record_conflicts) out.emplace_back(conflict.label.view());
  return out;
}

// Each row runs on its own session and is checked in three steps: its own figures, the rules
// common to all comparisons, and then review_sync, which must give the same relationship and
// labels.
TEST(SyncComparison, RelatesCopiesAsEachScenarioExpects) {
  const auto same = [](const OpenedVault& s) { return copy_file(s.vault.file); };
  // The returned closure captures the views by value, not their characters, so the arguments have
  // to outlive the row; literals and the constants above do. The inner lambda may capture by
  // reference because save_edit runs it before returning.
  const auto rename_a = [](std::string_view name, std::string_view at) {
    return [=](OpenedVault& s) { save_edit(s, [&](TolvaneVaultPlaintext& d) { rename(d, "a", name, at); }); };
  };
  // Edits the base rather than the session, so the remote copy never contains the row's local
  // edit: both sides branch from one common state.
  const auto remote_rename = [](std::string_view id, std::string_view name, std::string_view at) {
    return [=](const OpenedVault&) { return edited_copy([&](TolvaneVaultPlaintext& d) { rename(d, id, name, at); }); };
  };
  const Scenario scenarios[] = {
      {"the session's own file", {}, same, {SyncRelationship::identical, {}, {}}},
      {"only the manifest sealed again",
       {},
       [](const OpenedVault& s) {
         // Sealing draws fresh randomness, so the manifest can differ while the header, records
         // and attachments it covers stay equal. That alone must not count as a change.
         VaultFileV3 f = copy_file(s.vault.file);
         reseal_manifest(f);
         return f;
       },
       {SyncRelationship::identical, {}, {}}},
      {"only the header's updatedAt",
       {},
       [](const OpenedVault& s) {
         VaultFileV3 f = copy_file(s.vault.file);
         // The manifest is sealed over the header, so the time is set first and the reseal
         // follows. The relationship stays identical, yet expect_consistent still requires the
         // status to report each side's own updatedAt.
         f.header.updated_at = SecureString(std::string_view("2026-01-01T00:00:00Z"));
         reseal_manifest(f);
         return f;
       },
       {SyncRelationship::identical, {}, {}}},
      {"an edit on the local side",
       rename_a("Alpha local", kLocalTime),
       [](const OpenedVault&) { return base_file(); },
       {SyncRelationship::local_ahead, {}, {}}},
      {"an edit on the remote side",
       {},
       remote_rename("a", "Alpha remote", kRemoteTime),
       {SyncRelationship::remote_ahead, {}, {"item:a"}}},
      {"an item added on the remote side",
       {},
       [](const OpenedVault&) {
         // Item c exists on the remote side only, and the document's updatedAt changes the
         // structure record with it. Both therefore default to remote, while the untouched records
         // stay local.
         return edited_copy([](TolvaneVaultPlaintext& d) {
           d.items.push_back(json(R"({"id":"c","name":"Gamma","createdAt":"2025-03-01T00:00:00.000Z",)"
                                  R"("updatedAt":"2025-03-01T00:00:00.000Z"})"));
           d.updated_at = SecureString(kRemoteTime);
         });
       },
       {SyncRelationship::remote_ahead, {}, {"item:c", "metadata:d"}}},
      {"an item removed on the local side",
       [](OpenedVault& s) {
         save_edit(s, [](TolvaneVaultPlaintext& d) {
           // Index 1 is item b, the second item of the base. The remote file still holds it live,
           // and the empty set of remote defaults shows that the older copy does not bring it
           // back.
           d.items.erase(d.items.begin() + 1);
           d.updated_at = SecureString(kLocalTime);
         });
       },
       [](const OpenedVault&) { return base_file(); },
       {SyncRelationship::local_ahead, {}, {}}},
      {"edits of different records",
       rename_a("Alpha local", kLocalTime),
       remote_rename("b", "Beta remote", kRemoteTime),
       {SyncRelationship::merge_ready, {}, {"item:b"}}},
      {"one record edited apart",
       rename_a("Alpha local", kLocalTime),
       remote_rename("a", "Alpha remote", kRemoteTime),
       {SyncRelationship::conflicts, {"Item: Alpha local"}, {}}},
      {"the same bytes written on both sides, the remote revision later",
       rename_a("Alpha again", kLocalTime),
       [](const OpenedVault& s) {
         VaultFileV3 f = base_file();
         const SecureString id = record_id_of("item", "a");
         // Seals the session's own payload of item a as the peer's revision of the base file. The
         // two revisions differ in signer, id and time but hold equal content, so there is no
         // conflict and the later time, kRemoteTime, picks the remote side.
         put_revision(f, id.view(), s.vault.record_map.find(id.view())->second, kRemoteTime,
                      identity_from(sync_base().peer));
         return f;
       },
       {SyncRelationship::remote_ahead, {}, {"item:a"}}},
      {"the structure record changed on both sides",
       [](OpenedVault& s) { save_edit(s, [](TolvaneVaultPlaintext& d) { d.updated_at = SecureString(kLocalTime); }); },
       [](const OpenedVault&) {
         // Both sides change only the document's updatedAt, to different times. The structure
         // record is then merged without asking the user: no conflict is listed and it has no
         // remote default, yet the copies are not identical.
         return edited_copy([](TolvaneVaultPlaintext& d) { d.updated_at = SecureString(kRemoteTime); });
       },
       {SyncRelationship::merge_ready, {}, {}}},
      {"only the credential wrap differs",
       {},
       [](const OpenedVault& s) {
         // The comparison never opens a wrap: any other wrap is a conflict.
         VaultFileV3 f = copy_file(s.vault.file);
         // The manifest is not sealed again here, and the comparison must still succeed. The wrap
         // alone makes the relationship conflicts: the list of record conflicts stays empty and
         // only the wrap flag is set.
         f.header.credential_wrap.nonce = SecureString(std::string_view("AAAAAAAAAAAAAAAA"));
         return f;
       },
       {SyncRelationship::conflicts, {}, {}, true}},
      {"a device only the remote registry holds",
       {},
       [](const OpenedVault& s) { return with_new_device(copy_file(s.vault.file)); },
       {SyncRelationship::remote_ahead, {}, {}}},
      {"a device only the local registry holds",
       [](OpenedVault& s) { s.vault.file = with_new_device(std::move(s.vault.file)); },
       [](const OpenedVault&) { return base_file(); },
       {SyncRelationship::local_ahead, {}, {}}},
      {"the peer revoked on the remote side only",
       {},
       [](const OpenedVault& s) {
         VaultFileV3 f = copy_file(s.vault.file);
         // Device grants are not records, so a revocation moves the relationship to remote_ahead
         // without adding a remote default.
         revoke(grant_of(f, sync_base().peer), "2025-04-01T00:00:00Z");
         reseal_manifest(f);
         return f;
       },
       {SyncRelationship::remote_ahead, {}, {}}},
      {"the peer revoked on both sides at different times",
       [](OpenedVault& s) {
         // Both sides agree that the peer is revoked and differ only in the time, April 1 here and
         // April 2 in the remote. The expected relationship is identical, so a differing revokedAt
         // is not a change to merge.
         revoke(grant_of(s.vault.file, sync_base().peer), "2025-04-01T00:00:00Z");
         reseal_manifest(s.vault.file);
       },
       [](const OpenedVault&) {
         VaultFileV3 f = base_file();
         revoke(grant_of(f, sync_base().peer), "2025-04-02T00:00:00Z");
         reseal_manifest(f);
         return f;
       },
       {SyncRelationship::identical, {}, {}}},
      {"this device revoked by the remote side",
       {},
       [](const OpenedVault& s) {
         VaultFileV3 f = copy_file(s.vault.file);
         // sync_base().device is the identity open_base unlocks with, so here the session's own
         // grant is revoked. The comparison must still succeed and report it through the flag, not
         // as an error.
         revoke(grant_of(f, sync_base().device), "2025-04-01T00:00:00Z");
         reseal_manifest(f);
         return f;
       },
       {SyncRelationship::remote_ahead, {}, {}, false, true}},
      {"this device revoked on the local side",
       [](OpenedVault& s) {
         // The same flag is expected when only the session's file holds the revocation: a remote
         // copy that still grants this device does not lift it.
         revoke(grant_of(s.vault.file, sync_base().device), "2025-04-01T00:00:00Z");
         reseal_manifest(s.vault.file);
       },
       [](const OpenedVault&) { return base_file(); },
       {SyncRelationship::local_ahead, {}, {}, false, true}},
      {"only an attachment differs",
       {},
       [](const OpenedVault& s) { return with_attachment_resealed(copy_file(s.vault.file)); },
       {SyncRelationship::conflicts, {"Item: Alpha"}, {}}},
      {"an item edited apart whose attachment differs too: one conflict",
       rename_a("Alpha local", kLocalTime),
       [](const OpenedVault&) {
         // The edit is saved first and the attachment sealed again on its result, so the remote
         // differs from the session in both the record and its attachment. Both belong to item a
         // and must end in one conflict, labelled with the local name.
         return with_attachment_resealed(
             edited_copy([](TolvaneVaultPlaintext& d) { rename(d, "a", "Alpha remote", kRemoteTime); }));
       },
       {SyncRelationship::conflicts, {"Item: Alpha local"}, {}}},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    OpenedVault session = open_base();
    if (scenario.local) scenario.local(session);
    // Built after the local edit because several rows copy the session's file or payloads as they
    // are at that moment.
    const VaultFileV3 remote = scenario.remote(session);
    auto compared = compare_sync_state(session.vault, remote);
    ASSERT_TRUE(compared.ok()) << static_cast<int>(compared.error().kind);
    const SyncStatusV3& s = compared->status;
    // Compared as texts, so a failed row prints the names of the relationships.
    EXPECT_EQ(sync_relationship_text(s.relationship), sync_relationship_text(scenario.expected.relationship));
    EXPECT_EQ(labels(s), scenario.expected.conflicts);
    EXPECT_EQ(s.credential_wrap_conflict, scenario.expected.wrap_conflict);
    EXPECT_EQ(s.local_device_revoked, scenario.expected.device_revoked);
    EXPECT_EQ(remote_defaults(session, *compared), scenario.expected.remote_defaults);
    expect_consistent(session, remote, *compared);
    // The review answers the same status and leaves the session alone.
    const SecureString before = file_text(session.vault.file);
    auto reviewed = review_sync(session.vault, remote);
    ASSERT_TRUE(reviewed.ok());
    EXPECT_EQ(sync_relationship_text(reviewed->relationship), sync_relationship_text(s.relationship));
    EXPECT_EQ(labels(*reviewed), labels(s));
    EXPECT_EQ(file_text(session.vault.file).view(), before.view());
  }
}

// Item b of the base, with `extra` members set from JSON.
RecordPayloadV3 item_b_with(std::string_view member, std::string_view value_json) {
  // The payload is cloned because the session that owns the record map ends with this function.
  // `value_json` is JSON text, so a string value carries its own quotes, as in R"("Beta")".
  OpenedVault base = open_base();
  RecordPayloadV3 p = clone_record_payload(base.vault.record_map.find(record_id_of("item", "b").view())->second);
  p.data->as_object()->set(member, json(value_json));
  p.data->as_object()->set("updatedAt", JsonValue(kRemoteTime));
  return p;
}

// The reference base_document writes for item a. There the size is taken from kAttachmentBytes,
// here it is written out, so a change to those bytes needs the number changed as well.
constexpr std::string_view kAttachmentA =
    R"([{"id":"att-a","name":"a.txt","mimeType":"text/plain","createdAt":"2024-01-02T00:00:00.000Z","size":21}])";

// Each row damages a copy in one way and seals again what the change touches, except where the row
// says nothing would open. The refusal then has to come from the rule under test rather than from
// a stale manifest.
TEST(SyncComparison, RefusesCopiesThatCannotBeCopiesOfThisVault) {
  struct Hostile {
    const char* name;
    std::function<VaultFileV3()> remote;
    CoreError expected;
  };
  const CoreError corrupt = CoreError::corrupt_vault();
  const Hostile rows[] = {
      {"another vault id, with nothing in it that would open",
       [] {
         VaultFileV3 f = base_file();
         f.header.vault_id = SecureString(std::string_view("8PDx8vP09fb3-Pn6-_z9_g"));
         // The ciphertext and the signatures keep their lengths but lose their content. If
         // anything were opened before the vault ids are compared, the error would be a corrupt
         // vault and not the invalid input this row expects.
         f.manifest.ciphertext = SecureString(std::string(f.manifest.ciphertext.size(), 'A'));
         for (RecordRevisionV3& r : f.records) r.signature = SecureString(std::string(r.signature.size(), 'A'));
         return f;
       },
       CoreError::invalid_input("remote encrypted vault has a different vault id")},
      {"a recordId holding another entity",
       [] {
         VaultFileV3 f = base_file();
         // Item b's payload is sealed under item a's record id, signed by a granted device, and
         // the manifest is resealed. What remains wrong is that the entity inside does not yield
         // the id it is stored under.
         put_revision(f, record_id_of("item", "a").view(), item_b_with("name", R"("Beta")"), kRemoteTime,
                      identity_from(sync_base().device));
         return f;
       },
       corrupt},
      {"one deviceId with other keys",
       [] {
         VaultFileV3 f = base_file();
         const DeviceIdentity other = new_identity();
         // The grant keeps its deviceId and takes the public keys of another identity. The
         // session's file holds the same deviceId with the original keys, and the two registries
         // cannot both be right.
         DeviceGrantV3& peer = grant_of(f, sync_base().peer);
         peer.signing_public_key = other.signing_public_key.clone();
         peer.encryption_public_key = other.encryption_public_key.clone();
         reseal_manifest(f);
         return f;
       },
       corrupt},
      {"an attachment listed by two items",
       [] {
         VaultFileV3 f = base_file();
         // Item a still lists att-a, so the attachment now has two items claiming it inside one
         // copy.
         put_revision(f, record_id_of("item", "b").view(), item_b_with("attachments", kAttachmentA), kRemoteTime,
                      identity_from(sync_base().device));
         return f;
       },
       corrupt},
      {"an attachment the two copies give different owners",
       [] {
         VaultFileV3 f = base_file();
         const SecureString a = record_id_of("item", "a");
         const SecureString b = record_id_of("item", "b");
         OpenedVault base = open_base();
         RecordPayloadV3 without = clone_record_payload(base.vault.record_map.find(a.view())->second);
         // The remote moves att-a from item a to item b in both item lists and in the owner field,
         // so these agree with each other. The disagreement shows only beside the session's file,
         // where item a is still the owner.
         without.data->as_object()->erase("attachments");
         put_revision(f, a.view(), without, kRemoteTime, identity_from(sync_base().device));
         put_revision(f, b.view(), item_b_with("attachments", kAttachmentA), kRemoteTime,
                      identity_from(sync_base().device));
         f.attachments[0].owner_record_id = b.clone();
         // put_revision has sealed the manifest twice by now, but the owner changed after that, so
         // it has to be sealed once more.
         reseal_manifest(f);
         return f;
       },
       corrupt},
      {"an attachment a live item lists missing from the file",
       [] {
         VaultFileV3 f = base_file();
         // The records are untouched: item a still lists att-a, whose bytes the file no longer
         // has.
         f.attachments.clear();
         reseal_manifest(f);
         return f;
       },
       corrupt},
      {"attachments not a list",
       [] {
         VaultFileV3 f = base_file();
         put_revision(f, record_id_of("item", "b").view(), item_b_with("attachments", R"({"id":"att-a"})"), kRemoteTime,
                      identity_from(sync_base().device));
         return f;
       },
       corrupt},
      {"a record signed by a device the registry does not list",
       [] {
         VaultFileV3 f = base_file();
         // put_revision signs with whatever identity it is given. This one is created on the spot
         // and never added to the header, so the file names no key for its signature.
         put_revision(f, record_id_of("item", "b").view(), item_b_with("name", R"("Beta 2")"), kRemoteTime,
                      new_identity());
         return f;
       },
       corrupt},
  };
  for (const Hostile& row : rows) {
    SCOPED_TRACE(row.name);
    const OpenedVault session = open_base();
    const VaultFileV3 remote = row.remote();
    auto compared = compare_sync_state(session.vault, remote);
    ASSERT_FALSE(compared.ok());
    // The document validation names its rule in a CorruptVault; only the
    // kind reaches the host.
    EXPECT_EQ(compared.error().kind, row.expected.kind);
    // An InvalidInput error is compared whole, with its message, because the text is fixed for the
    // vault id row. Both entry points, compare_sync_state and review_sync, must refuse with the
    // same kind.
    if (row.expected.kind == CoreErrorKind::InvalidInput) {
      EXPECT_EQ(compared.error(), row.expected);
    }
    auto reviewed = review_sync(session.vault, remote);
    ASSERT_FALSE(reviewed.ok());
    EXPECT_EQ(reviewed.error().kind, row.expected.kind);
  }
}

// The timestamp decides first, then the revision id, and a full tie stays local. With "t" on both
// sides, "r2" beats "r1" whichever side holds it; in the third case the tenth character, '2'
// against '1', settles it before the lengths matter.
TEST(SyncComparison, TheLaterRevisionOfOneContentWins) {
  struct Case {
    const char* local_timestamp;
    const char* local_revision;
    const char* remote_timestamp;
    const char* remote_revision;
    SyncSide side;
  };
  const Case cases[] = {
      {"2025-01-02T00:00:00Z", "r1", "2025-01-01T00:00:00Z", "r2", SyncSide::local},
      {"2025-01-01T00:00:00Z", "r2", "2025-01-02T00:00:00Z", "r1", SyncSide::remote},
      // Texts, compared by bytes: a shorter text that sorts later wins.
      {"2025-01-02T00:00:00Z", "r1", "2025-01-01T00:00:00.999Z", "r2", SyncSide::local},
      {"t", "r1", "t", "r2", SyncSide::remote},
      {"t", "r2", "t", "r1", SyncSide::local},
      {"t", "r1", "t", "r1", SyncSide::local},
  };
  for (const Case& c : cases) {
    // Only the two fields that decide are set; everything else is default-constructed and equal on
    // both sides.
    RecordRevisionV3 local;
    local.timestamp = SecureString(std::string_view(c.local_timestamp));
    local.revision_id = SecureString(std::string_view(c.local_revision));
    RecordRevisionV3 remote;
    remote.timestamp = SecureString(std::string_view(c.remote_timestamp));
    remote.revision_id = SecureString(std::string_view(c.remote_revision));
    EXPECT_EQ(pick_newer_revision_side(local, remote), c.side) << c.local_timestamp << " " << c.local_revision;
  }
}

TEST(SyncComparison, LeavesNoPayloadOfEitherCopyInReleasedMemory) {
  OpenedVault session = open_base();
  save_edit(session, [](TolvaneVaultPlaintext& d) {
    // Both sides change item a, which gives the single conflict expected below, and only the
    // remote changes item b. Each side has secrets of its own, so a leak can be told apart by its
    // text.
    set_member(d, "a", "password", "local-only-secret-4c1e9f", kLocalTime);
    set_member(d, "a", "name", "Alpha named locally", kLocalTime);
  });
  const VaultFileV3 remote = edited_copy([](TolvaneVaultPlaintext& d) {
    set_member(d, "a", "password", "remote-only-secret-77ab3d", kRemoteTime);
    set_member(d, "b", "password", "remote-only-secret-b9e021", kRemoteTime);
  });
  // The status lives inside the lambda and is destroyed before the recording ends, so the memory
  // of its labels is examined along with the comparison's working copies.
  const auto released = testing::released_during([&] {
    auto status = review_sync(session.vault, remote);
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status->record_conflicts.size(), 1u);
  });
  // An incomplete recording, or one without a single block, would let the checks below pass
  // without proving anything.
  ASSERT_FALSE(released.overflowed());
  ASSERT_GT(released.blocks(), 0u);
  // The set covers the edited passwords of both sides, the local password of item b, which the
  // session never changed, and the local name, which also appears in the conflict's label.
  for (std::string_view secret : {"local-only-secret-4c1e9f", "remote-only-secret-77ab3d", "remote-only-secret-b9e021",
                                  "base-secret-b", "Alpha named locally"}) {
    EXPECT_FALSE(released.holds(secret)) << secret;
  }
}

}  // namespace
}  // namespace tolvane::core
