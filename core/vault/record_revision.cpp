/*
 * Seals one entity's payload into a signed revision and opens it again. Sealing writes canonical
 * JSON, encrypts it under a key derived for the record id, then signs the associated data with the
 * ciphertext. Opening goes the other way: signature, decryption, parsing, payload rules, and last
 * the record id recomputed from the decrypted type and id. Both sides call record_revision_aad, so
 * every field it reads must be final before sealing and unchanged afterwards. RecordOpener fills
 * its key caches while it opens, so concurrent calls on one opener need a lock.
 */
#include "core/vault/record_revision.hpp"

#include <array>

#include "core/shared/strict_base64url.hpp"
#include "support/codec.hpp"
#include "support/crypto/gcm.hpp"
#include "support/json/json_writer.hpp"

namespace tolvane::core {
namespace {

CoreError corrupt() { return CoreError::corrupt_vault(); }

// Most significant byte first: 258 gives 0, 0, 1, 2. The cast keeps the low 32 bits, so the result
// stands for n only below 2^32.
std::array<std::uint8_t, 4> u32_be(std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// SHA-256 of the signed message, hashed in pieces without building it.
crypto::Sha256Digest signing_digest(ByteSpan aad, ByteSpan ciphertext) {
  // The pieces and their order must match build_record_signing_message, or the digest would no
  // longer be that of the message it builds.
  const auto length = u32_be(ciphertext.size());
  return crypto::sha256({aad, length, ciphertext});
}

// A tombstone must say when it was deleted and a live payload must have data. The member that is
// not demanded is not looked at, so a live payload with a deletedAt passes; entity_unchanged in
// the reseal code later treats such a record as changed.
bool payload_rules_hold(const RecordPayloadV3& p) {
  const std::string_view type = p.entity_type.view();
  const bool known_type = type == "item" || type == "folder" || type == "metadata" || type == "settings";
  return p.schema_version == kRecordSchemaVersion && known_type && !p.entity_id.empty() &&
         (p.deleted ? p.deleted_at.has_value() : p.data.has_value());
}

}  // namespace

SecureString encode_record_payload(const RecordPayloadV3& payload) {
  // Members in ascending byte order: data, deleted, deletedAt, entityId,
  // entityType, schemaVersion. JsonObject keeps its members sorted, so the
  // data writes in canonical form as it is.
  SecureString out;
  // The order is kept by hand, so a new member has to be put in at its sorted place. A live item
  // "a" with empty data gives {"data":{},"entityId":"a","entityType":"item","schemaVersion":3}.
  out.push_back('{');
  if (payload.data) {
    out.append("\"data\":");
    write_json(*payload.data, out);
    out.push_back(',');
  }
  // A live payload leaves the member out instead of writing false, which keeps one single form for
  // it.
  if (payload.deleted) out.append("\"deleted\":true,");
  if (payload.deleted_at) {
    out.append("\"deletedAt\":");
    append_json_string(out, payload.deleted_at->view());
    out.push_back(',');
  }
  // From here on the members are unconditional, so the comma that an optional member leaves behind
  // is always followed by another member.
  out.append("\"entityId\":");
  append_json_string(out, payload.entity_id.view());
  out.append(",\"entityType\":");
  append_json_string(out, payload.entity_type.view());
  out.append(",\"schemaVersion\":");
  append_json_unsigned(out, payload.schema_version);
  out.push_back('}');
  return out;
}

// An absent parent and an empty one give the same bytes. The nonce is part of the data, so it must
// be set in the revision before this is called; ciphertext and signature are not read.
std::vector<std::uint8_t> record_revision_aad(std::string_view vault_id, const RecordRevisionV3& r) {
  const std::string_view parent = r.parent_revision_id ? r.parent_revision_id->view() : std::string_view();
  return encode_transcript(
      labels::kRecordRevision,
      {as_bytes(vault_id), as_bytes(r.record_id.view()), as_bytes(r.revision_id.view()), as_bytes(r.device_id.view()),
       as_bytes(parent), as_bytes(r.timestamp.view()), as_bytes(r.nonce.view())});
}

Result<std::vector<std::uint8_t>, CoreError> build_record_signing_message(std::string_view vault_id,
                                                                          const RecordRevisionV3& revision) {
  auto ciphertext = decode_base64url_strict(revision.ciphertext.view());
  if (!ciphertext) return fail(ciphertext.error());
  // The result is the associated data, four length bytes and the raw ciphertext: with 100 bytes of
  // associated data and 32 of ciphertext, 136 bytes.
  std::vector<std::uint8_t> message = record_revision_aad(vault_id, revision);
  const auto length = u32_be(ciphertext->size());
  message.insert(message.end(), length.begin(), length.end());
  message.insert(message.end(), ciphertext->begin(), ciphertext->end());
  return message;
}

// The vault id takes part in the derivation, so the same entity gets a different record id in
// another vault.
Result<RecordIdKey, CoreError> RecordIdKey::derive(const RootKey& root_key, std::string_view vault_id) {
  auto key = derive_subkey(vault_id, root_key, as_bytes(labels::kRecordIdKeyInfo));
  if (!key) return fail(key.error());
  auto hmac = crypto::HmacSha256Key::create(*key);  // the derived bytes are wiped as `key` goes
  if (!hmac) return fail(hmac.error());
  return RecordIdKey(std::move(*hmac));
}

Result<SecureString, CoreError> RecordIdKey::record_id(std::string_view entity_type, std::string_view entity_id) {
  // The type is part of the message, so an item and a folder with the same id are two different
  // records.
  const auto message = encode_transcript(labels::kRecordId, {as_bytes(entity_type), as_bytes(entity_id)});
  auto mac = key_.compute({message});
  if (!mac) return fail(mac.error());
  return base64url_encode_secret(*mac);
}

// Derives the key anew on every call; for many entities of one vault a single RecordIdKey spares
// that work.
Result<SecureString, CoreError> compute_record_id(const RootKey& root_key, std::string_view vault_id,
                                                  std::string_view entity_type, std::string_view entity_id) {
  auto key = RecordIdKey::derive(root_key, vault_id);
  if (!key) return fail(key.error());
  return key->record_id(entity_type, entity_id);
}

Result<RecordRevisionV3, CoreError> seal_record_revision(const RootKey& root_key, std::string_view vault_id,
                                                         const DeviceIdentity& signer, std::string_view record_id,
                                                         std::optional<SecureString> parent_revision_id,
                                                         std::string_view timestamp, const RecordPayloadV3& payload,
                                                         RandomSource& random) {
  std::array<std::uint8_t, crypto::kGcmNonceSize> nonce{};
  std::array<std::uint8_t, 16> revision_id{};
  // A failed nonce draw skips the second one. Swapping the draws would change which bytes of a
  // given source become nonce and id.
  if (!random.fill(nonce) || !random.fill(revision_id)) return fail(CoreError::random_failure());
  // Ciphertext and signature start empty and are filled last. The 16 random bytes of the revision
  // id become 22 characters.
  RecordRevisionV3 revision{SecureString(record_id),
                            base64url_encode_secret(revision_id),
                            signer.device_id.clone(),
                            std::move(parent_revision_id),
                            SecureString(timestamp),
                            base64url_encode_secret(nonce),
                            {},
                            {}};
  // Declared outside the block so that the cipher outlives the derived key bytes it is made from.
  std::optional<crypto::Aes256Gcm> gcm;
  {
    auto key = derive_subkey(vault_id, root_key, labels::kRecordKeyInfo, record_id);
    if (!key) return fail(key.error());
    auto keyed = crypto::Aes256Gcm::create(*key);
    if (!keyed) return fail(keyed.error());
    gcm.emplace(std::move(*keyed));
  }  // the derived key bytes are wiped here; the cipher context clears its own copy when released
  const SecureString plaintext = encode_record_payload(payload);
  // Computed once and used for both the encryption and the signature, so the two bind the same
  // field values.
  const auto aad = record_revision_aad(vault_id, revision);
  auto sealed = gcm->seal(nonce, aad, as_bytes(plaintext.view()));
  if (!sealed) return fail(sealed.error());
  // The signature covers the sealed bytes, not their base64url text, which is why open decodes the
  // ciphertext before it verifies.
  auto signature = signer.signing_key.sign_digest(signing_digest(aad, *sealed));
  if (!signature) return fail(signature.error());
  revision.ciphertext = base64url_encode_secret(*sealed);
  revision.signature = base64url_encode_secret(*signature);
  return revision;
}

// The pointer leads into verify_keys_. Map nodes stay where they are when others are added, so it
// remains valid for the opener's life. Failures are not remembered: a later revision by the same
// device runs through the grants again.
Result<crypto::P256VerifyKey*, CoreError> RecordOpener::verify_key_of(std::string_view device_id) {
  if (auto found = verify_keys_.find(device_id); found != verify_keys_.end()) return &found->second;
  // The first grant with this id, whatever its status: revisions of a device
  // revoked later still open.
  const DeviceGrantV3* grant = nullptr;
  for (const DeviceGrantV3& g : header_.devices) {
    if (g.device_id.view() == device_id) {
      grant = &g;
      break;
    }
  }
  if (grant == nullptr) return fail(corrupt());
  auto der = decode_base64url_strict(grant->signing_public_key.view());
  if (!der) return fail(corrupt());
  auto key = crypto::parse_p256_public_key(*der);
  if (!key) return fail(corrupt());
  auto prepared = crypto::P256VerifyKey::create(*key);
  if (!prepared) return fail(corrupt());
  auto [at, inserted] = verify_keys_.emplace(std::string(device_id), std::move(*prepared));
  return &at->second;
}

Result<RecordPayloadV3, CoreError> RecordOpener::open(const RecordRevisionV3& revision) {
  const std::string_view vault_id = header_.vault_id.view();
  auto verifier = verify_key_of(revision.device_id.view());
  if (!verifier) return fail(verifier.error());
  auto signature = decode_base64url_strict(revision.signature.view());
  if (!signature || !crypto::p256_signature_in_range(*signature)) return fail(corrupt());
  auto ciphertext = decode_base64url_strict(revision.ciphertext.view());
  if (!ciphertext) return fail(corrupt());
  const auto aad = record_revision_aad(vault_id, revision);
  // Verified before any decryption, so a revision that its named device did not sign is refused
  // without deriving its record key.
  if (!(*verifier)->verify_digest(signing_digest(aad, *ciphertext), *signature)) return fail(corrupt());
  auto nonce = decode_base64url_strict(revision.nonce.view());
  if (!nonce) return fail(corrupt());
  std::optional<crypto::Aes256Gcm> gcm;
  {
    // The key is derived from the record id the revision claims, the same way as in
    // seal_record_revision; a different id gives a different key and the decryption below fails.
    auto key = derive_subkey(vault_id, root_key_, labels::kRecordKeyInfo, revision.record_id.view());
    if (!key) return fail(key.error());
    auto keyed = crypto::Aes256Gcm::create(*key);
    if (!keyed) return fail(keyed.error());
    gcm.emplace(std::move(*keyed));
  }
  if (nonce->size() != crypto::kGcmNonceSize) return fail(corrupt());
  auto plaintext = gcm->open(*nonce, aad, *ciphertext);
  if (!plaintext) return fail(corrupt());
  auto payload = parse_record_payload(as_text(*plaintext));
  // The parser's own error is passed on, which keeps unreadable plaintext apart from the
  // CorruptVault cases around it.
  if (!payload) return fail(payload.error());
  if (!payload_rules_hold(*payload)) return fail(corrupt());
  // Derived at the first payload that gets this far and kept for the following ones; after a
  // failure it stays empty and the next call tries again.
  if (!record_ids_) {
    auto key = RecordIdKey::derive(root_key_, vault_id);
    if (!key) return fail(key.error());
    record_ids_.emplace(std::move(*key));
  }
  auto expected = record_ids_->record_id(payload->entity_type.view(), payload->entity_id.view());
  if (!expected) return fail(expected.error());
  // Ties the content to its place: a payload for item "a" stored under the record id of item "b"
  // is refused even with a valid signature. Resealing relies on this when it reuses the ids in the
  // record map without computing them.
  if (*expected != revision.record_id) return fail(corrupt());
  return payload;
}

// The opener lives for this one call, so its caches bring nothing here; keep one RecordOpener to
// open a whole file.
Result<RecordPayloadV3, CoreError> open_record_revision(const RootKey& root_key, const VaultFileHeaderV3& header,
                                                        const RecordRevisionV3& revision) {
  RecordOpener opener(root_key, header);
  return opener.open(revision);
}

}  // namespace tolvane::core
