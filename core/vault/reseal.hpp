#pragma once
// Resealing: the decrypted document becomes the records list of a format-3
// file. Each entity (metadata, settings, each item, each folder) keeps its
// stored revision while its payload is unchanged; a new or changed entity gets
// a new revision signed by the current device; an entity that left the
// document gets a tombstone, which then stays unchanged at every later save.

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/devices/device_identity.hpp"
#include "core/document/document_changes.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/key_hierarchy.hpp"
#include "core/vault/unlocked_vault.hpp"

namespace tolvane::core {

// The outcome of a reseal, in recordId order, before it is installed: each
// record either keeps its stored revision and payload (moved over from the
// old list and map when installed, never copied) or comes with a new
// revision and payload.
struct ResealedRecords {
  struct Entry {
    // Into `new_ids`, the old map, or (a kept entry of a reseal of changes)
    // the old list, where it holds until take_resealed_list moves the list.
    std::string_view record_id;
    bool kept = false;
    std::size_t index = 0;  // kept: into the old records list; else into `sealed` and `payloads`
  };
  std::vector<Entry> entries;
  std::vector<RecordRevisionV3> sealed;
  std::vector<RecordPayloadV3> payloads;
  std::vector<std::unique_ptr<SecureString>> new_ids;  // stable storage for computed identifiers
};

// Only reads its inputs; every new revision draws from `random`. CorruptVault
// for an item or folder without a non-empty text id, an unchanged payload
// without a stored revision, or a record of the map gone from both the
// document and the list; Json, Crypto, RandomFailure and derivation errors as
// sealing gives them.
Result<ResealedRecords, CoreError> reseal_vault_records(const TolvaneVaultPlaintext& document, const RootKey& root_key,
                                                        std::string_view vault_id, const DeviceIdentity& signer,
                                                        std::span<const RecordRevisionV3> records,
                                                        const RecordMap& record_map, RandomSource& random);

// The same for a document whose records were sealed from an earlier version
// of it, `changed` naming what may differ since (DocumentChanges): only
// metadata, settings and the items and folders named are compared with their
// records and sealed when they differ, or given a tombstone when they left
// the document; every other record keeps its revision. Unless `changed`
// covers everything (then it is the reseal above), `records` must be as every
// reseal leaves them, in ascending recordId order with one revision a record
// and the map holding exactly their payloads, and unchanged entities must
// equal their records' payloads. The outcome is the reseal above's.
Result<ResealedRecords, CoreError> reseal_vault_records(const TolvaneVaultPlaintext& document, const RootKey& root_key,
                                                        std::string_view vault_id, const DeviceIdentity& signer,
                                                        std::span<const RecordRevisionV3> records,
                                                        const RecordMap& record_map, const DocumentChanges& changed,
                                                        RandomSource& random);

// Whether `records` and their map are as every reseal leaves them, so that
// a document assembled from them needs no comparison with them: records in
// strictly ascending recordId order, and every live payload in the current
// record schema with its data and no deletion time.
bool records_in_reseal_form(std::span<const RecordRevisionV3> records, const RecordMap& record_map);

// Installing an outcome, in two steps that cannot fail: the new record list
// (kept revisions moved out of `records`, new ones out of `resealed`), then
// the new payloads into the map, over those of their records. Until the
// second step, return_kept_records moves the kept revisions back. `records`
// and `record_map` must be the ones the reseal read.
std::vector<RecordRevisionV3> take_resealed_list(ResealedRecords& resealed, std::vector<RecordRevisionV3>& records);
void return_kept_records(const ResealedRecords& resealed, std::vector<RecordRevisionV3>& list,
                         std::vector<RecordRevisionV3>& records);
void install_resealed_payloads(ResealedRecords&& resealed, RecordMap& record_map);
// Both steps at once.
void install_resealed_records(ResealedRecords&& resealed, std::vector<RecordRevisionV3>& records,
                              RecordMap& record_map);

// The id text of every value, in order; CorruptVault as soon as a value is
// not an object with a non-empty text id.
Result<std::vector<std::string_view>, CoreError> collect_entity_ids(const JsonArray& values);

// The entityId of every live payload of exactly that type, in recordId order.
std::vector<SecureString> live_item_ids(const RecordMap& record_map);
std::vector<SecureString> live_folder_ids(const RecordMap& record_map);

// True exactly when the two payloads encode to the same bytes, found without
// encoding either: 0.0 and -0.0 differ, integers never equal floats, a
// non-finite float writes as null.
bool same_payload_bytes(const RecordPayloadV3& a, const RecordPayloadV3& b);

}  // namespace tolvane::core
