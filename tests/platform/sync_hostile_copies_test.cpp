// sync.review and sync.resolve given other copies that test code crafted with
// the vault's root key: each is answered with its error (or, where only the
// merge can tell, reviewed and then refused by the resolve), and neither
// request changes the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vault/device_grant.hpp"
#include "core/vault/manifest.hpp"
#include "platform/sync_test_support.hpp"
#include "platform/test_vault.hpp"
#include "vault/filler_grant.hpp"
#include "vault/legacy_fixture.hpp"

namespace tolvane::platform {
namespace {

using namespace sync_test;

using Edit = std::function<void(core::VaultFileV3&, const core::RecordMap&, const core::DeviceIdentity& signer)>;

// The base file changed by `edit` under a new manifest; records are signed by
// the local session's device, which the base grants.
std::string crafted(const std::string& local, const Edit& edit) {
  // The base is parsed anew on each call, so one row's edit never shows up in another row's copy.
  // `local` must name an open session: the callback dereferences the session pointer without
  // testing it.
  const SyncBase& base = sync_base();
  core::VaultFileV3 file = file_of(base.text);
  // Payloads are opened before `edit` runs, so an edit can read any entity as the base had it,
  // even after it has replaced that entity's record in `file`.
  const core::RecordMap records = core::open_records_v3(file, base.root_key).value().record_map;
  // The edit runs inside the callback because it borrows the device identity by reference from the
  // session. The 0 is only a return value for the callback and is dropped here.
  with_session_state(local, [&](const VaultSession* session) {
    edit(file, records, session->unlocked().device_identity);
    return 0;
  });
  // Sealing comes last because the manifest covers the header, records and attachments. One sealed
  // before the edit would describe other contents, and the copy could then be refused for that
  // mismatch instead of for the flaw the row is about.
  file.manifest = core::seal_manifest(base.root_key, core::ManifestHeaderView::of(file.header), file.records,
                                      file.attachments, system_random_source())
                      .value();
  return text_of(file);
}

// `payload` sealed by `signer` as the next revision of the record
// `record_id`, in place of the file's current one.
void replace_record(core::VaultFileV3& file, std::string_view record_id, const core::RecordPayloadV3& payload,
                    const core::DeviceIdentity& signer) {
  const SyncBase& base = sync_base();
  for (core::RecordRevisionV3& revision : file.records) {
    if (revision.record_id.view() != record_id) continue;
    // The id of the revision being replaced is passed as a clone, and the call finishes before its
    // result is assigned over `revision`.
    revision = core::seal_record_revision(base.root_key, base.vault_id, signer, record_id, revision.revision_id.clone(),
                                          "2026-06-01T00:00:00.000Z", payload, system_random_source())
                   .value();
    return;
  }
  // Reached only when no record matched. The copy would then lack its flaw, so the test is marked
  // failed here whatever the replies turn out to be.
  ADD_FAILURE() << "no record " << record_id;
}

// The payload of an entity's record with `change` applied to its data.
core::RecordPayloadV3 changed_payload(const core::RecordMap& records, std::string_view type, std::string_view entity,
                                      const std::function<void(JsonObject&)>& change) {
  // The entity must be in the base and must still have data: neither the lookup nor `data` is
  // checked before it is dereferenced.
  const core::RecordPayloadV3& old = records.find(record_id_of(type, entity))->second;
  // Everything is cloned, so `change` works on a separate object and the payload in `records`
  // keeps its old data.
  core::RecordPayloadV3 payload{old.schema_version, old.entity_type.clone(), old.entity_id.clone(), old.deleted,
                                std::nullopt,       old.data->clone()};
  change(*payload.data->as_object());
  return payload;
}

// The handle is ignored; the parameter is there so that the function fits `HostileCopy::make`.
std::string another_vault(const std::string&) { return std::string(request_test::test_vault_text().view()); }

std::string record_holding_another_entity(const std::string& local) {
  return crafted(local, [](core::VaultFileV3& file, const core::RecordMap& records, const core::DeviceIdentity& me) {
    // The payload of i2 is sealed unchanged under the record id derived from i1. Seal and
    // signature are made in the regular way, which leaves the disagreement between the id and the
    // entity inside as the only flaw.
    const core::RecordPayloadV3& i2 = records.find(record_id_of("item", "i2"))->second;
    replace_record(file, record_id_of("item", "i1"), i2, me);
  });
}

std::string device_with_other_keys(const std::string& local) {
  return crafted(local, [](core::VaultFileV3& file, const core::RecordMap&, const core::DeviceIdentity&) {
    // A fresh identity supplies both public keys while the grant keeps its device id, so the two
    // copies list one id with different keys.
    const core::DeviceIdentity stranger =
        core::generate_device_identity("2026-01-01T00:00:00Z", system_random_source()).value();
    for (core::DeviceGrantV3& grant : file.header.devices) {
      if (grant.device_id.view() != sync_base().outside_device) continue;
      grant.encryption_public_key = stranger.encryption_public_key.clone();
      grant.signing_public_key = stranger.signing_public_key.clone();
    }
  });
}

std::string attachment_listed_twice(const std::string& local) {
  return crafted(local, [](core::VaultFileV3& file, const core::RecordMap& records, const core::DeviceIdentity& me) {
    // The record of i1 is left alone, so after the edit both items list the same attachments.
    const JsonValue listed = records.find(record_id_of("item", "i1"))->second.data->find("attachments")->clone();
    replace_record(
        file, record_id_of("item", "i2"),
        changed_payload(records, "item", "i2", [&](JsonObject& data) { data.set("attachments", listed.clone()); }), me);
  });
}

std::string attachments_not_a_list(const std::string& local) {
  return crafted(local, [](core::VaultFileV3& file, const core::RecordMap& records, const core::DeviceIdentity& me) {
    replace_record(file, record_id_of("item", "i1"),
                   changed_payload(records, "item", "i1",
                                   [](JsonObject& data) { data.set("attachments", JsonValue(JsonObject{})); }),
                   me);
  });
}

std::string structure_created_elsewhen(const std::string& local) {
  return crafted(local, [](core::VaultFileV3& file, const core::RecordMap& records, const core::DeviceIdentity& me) {
    // Only `createdAt` changes. The review sees a newer metadata record and answers
    // "remote-ahead"; the error comes from the resolve.
    replace_record(file, record_id_of("metadata", "doc-1"),
                   changed_payload(records, "metadata", "doc-1",
                                   [](JsonObject& data) {
                                     data.set("createdAt", JsonValue(std::string_view("2020-01-01T00:00:00.000Z")));
                                   }),
                   me);
  });
}

std::string signed_by_an_unlisted_device(const std::string& local) {
  return crafted(local, [](core::VaultFileV3& file, const core::RecordMap& records, const core::DeviceIdentity&) {
    // This identity signs the record but is never added to `file.header.devices`, so no grant in
    // the copy matches the signer.
    const core::DeviceIdentity stranger =
        core::generate_device_identity("2026-01-01T00:00:00Z", system_random_source()).value();
    replace_record(file, record_id_of("item", "i2"),
                   changed_payload(records, "item", "i2",
                                   [](JsonObject& data) { data.set("name", JsonValue(std::string_view("Forged"))); }),
                   stranger);
  });
}

std::string generation_two(const std::string&) {
  // Written on the first call and reused by later ones, whatever handle they pass.
  static const std::string text =
      test::write_legacy_files({{2, "pw", std::nullopt, request_test::two_item_document()}}).front().vault;
  return text;
}

// A full registry of its own: without the outside device the local copy
// holds, and filled with old grants to the limit, so the union holds one more.
std::string registries_over_the_limit(const std::string& local) {
  return crafted(local, [](core::VaultFileV3& file, const core::RecordMap&, const core::DeviceIdentity&) {
    auto& devices = file.header.devices;
    std::erase_if(devices,
                  [](const core::DeviceGrantV3& g) { return g.device_id.view() == sync_base().outside_device; });
    // The loop tests the registry's size, not `n`, so it allows for the grants that survived the
    // erase. With 2 left and a limit of 10,000, `n` runs from 0 to 9,997.
    for (std::size_t n = 0; devices.size() < core::kMaxDeviceGrants; ++n)
      devices.push_back(test::revoked_filler_grant(n, 0x6B));
    // Fillers were appended after the original grants whatever their ids. Sorting restores
    // ascending device id order, so that the size of the union remains the one thing under test.
    std::sort(devices.begin(), devices.end(), [](const core::DeviceGrantV3& a, const core::DeviceGrantV3& b) {
      return a.device_id.view() < b.device_id.view();
    });
  });
}

// One row of the table. Exactly one of `review_error` and `relationship` is non-empty, and the
// test picks its check by that. The errors are held by reference, so the strings a row names must
// outlive it.
struct HostileCopy {
  std::string_view name;
  std::string (*make)(const std::string& local);
  // The review's error reply, or "" with the relationship it reports.
  const std::string& review_error;
  std::string_view relationship;
  const std::string& resolve_error;
};

// Marks a row whose review succeeds. It is a named object because `review_error` is a reference.
const std::string kNone;

TEST(SyncHostileCopies, EachIsRefusedAndTheSessionStaysAsItWas) {
  lock_session_table().close_all();
  const HostileCopy rows[] = {
      {"another vault id", another_vault, kInvalidData, "", kInvalidData},
      {"a recordId holding another entity", record_holding_another_entity, kTampered, "", kTampered},
      {"one deviceId with other keys", device_with_other_keys, kTampered, "", kTampered},
      {"an attachment listed by two items", attachment_listed_twice, kTampered, "", kTampered},
      {"attachments not a list", attachments_not_a_list, kTampered, "", kTampered},
      {"metadata createdAt differing", structure_created_elsewhen, kNone, "remote-ahead", kTampered},
      {"a record signed by an unlisted device", signed_by_an_unlisted_device, kTampered, "", kTampered},
      {"a generation-2 file", generation_two, kNotV3, "", kNotV3},
      {"registries whose union passes 10,000", registries_over_the_limit, kNone, "merge-ready", kInvalidData},
  };
  for (const HostileCopy& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets its own sessions, so a change made by one row cannot hide or cause a failure
    // in the next.
    SessionPair pair;
    const std::string remote = row.make(pair.local);
    save(pair.local);  // a pending token the refusals must leave alone
    // Taken after the save, which itself changes the session; an earlier snapshot would differ for
    // that reason alone.
    const std::string before = session_state(pair.local);
    const std::string reviewed = review(pair.local, remote);
    if (row.review_error.empty()) {
      EXPECT_EQ(text_member(result_of(reviewed), "relationship"), row.relationship);
    } else {
      EXPECT_EQ(reviewed, row.review_error);
    }
    // Compared after the review and again after each resolve, so a failure shows which request
    // changed the session.
    EXPECT_EQ(session_state(pair.local), before);
    // An empty resolution and one that carries a wrap choice must get the same error: the refusal
    // does not depend on what the user chose.
    for (std::string_view resolution : {R"({})", R"({"recordChoices":{},"credentialWrapChoice":"local"})"}) {
      EXPECT_EQ(resolve(pair.local, remote, resolution), row.resolve_error) << resolution;
      EXPECT_EQ(session_state(pair.local), before);
    }
    lock_session_table().close_all();
  }
}

// The other copy's generation is judged before the session is looked up.
TEST(SyncHostileCopies, AnOldGenerationIsRefusedEvenForAStaleHandle) {
  lock_session_table().close_all();
  // The table has just been emptied, so this handle cannot name a session.
  const std::string stale(43, 'A');
  // A lookup made first would have answered with the stale-handle error instead of `kNotV3`.
  EXPECT_EQ(review(stale, generation_two(stale)), kNotV3);
  EXPECT_EQ(resolve(stale, generation_two(stale), "{}"), kNotV3);
  // Text that does not parse is also reported ahead of the stale handle.
  EXPECT_EQ(resolve(stale, "{", "{}"),
            error_reply("invalid_vault_json", "The encrypted vault is not valid JSON", "t-1"));
}

}  // namespace
}  // namespace tolvane::platform
