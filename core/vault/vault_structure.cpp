/*
 * Judges the shape of a parsed vault file without any key: fixed words and versions, decoded
 * sizes, parameter ranges, counts and unique ids. The public checks pick the rules by the type
 * held in the variant and turn a single no into CorruptVault. For format 3 the header and the
 * counts come first, then devices, records, attachments and the manifest. The record pass fills a
 * set of ids that the attachment pass needs, so their order matters. Those sets hold views into
 * the file's own strings, which must stay unchanged while a check runs.
 */
#include "core/vault/vault_structure.hpp"

#include <set>
#include <string_view>
#include <type_traits>
#include <variant>

#include "support/codec.hpp"

namespace tolvane::core {
namespace {

std::string_view view(const SecureString& text) { return text.view(); }

// Text whose decoded size cannot be determined gives no value and counts as the wrong size, so
// malformed input is a plain no.
bool url_size_is(const SecureString& text, std::size_t size) {
  const auto decoded = base64url_decoded_size(view(text));
  return decoded && *decoded == size;
}

bool url_size_at_least(const SecureString& text, std::size_t size) {
  const auto decoded = base64url_decoded_size(view(text));
  return decoded && *decoded >= size;
}

bool standard_size_is(const SecureString& text, std::size_t size) {
  const auto decoded = base64_decoded_size(view(text));
  return decoded && *decoded == size;
}

// Shared by the generation-2 header and the format-3 credential wrap. Memory runs from 64 MiB to
// 256 MiB (65,536 to 262,144 KiB), and version 19 is Argon2 version 0x13. The upper limits bound
// the work a file can demand before its contents are authenticated.
bool v2_kdf_params_in_range(const V2KdfParams& p) {
  return p.time_cost >= 3 && p.time_cost <= 10 && p.memory_kib >= 65'536 && p.memory_kib <= 262'144 &&
         p.argon2_version == 19 && p.parallelism >= 1 && p.parallelism <= 4;
}

// Every rule reports a plain yes or no; the callers turn no into CorruptVault.
bool header_v3_ok(const VaultFileHeaderV3& h) {
  if (h.file_format_version != 3 || h.schema_version != 3) return false;
  if (view(h.cipher_suite) != kCipherSuiteV3) return false;
  if (!url_size_is(h.vault_id, 16)) return false;
  if (h.created_at.empty() || h.updated_at.empty()) return false;
  const CredentialWrapV3& w = h.credential_wrap;
  if (view(w.kdf) != "argon2id" || view(w.keyfile_hash) != "sha-256" || view(w.hkdf) != "hkdf-sha-256" ||
      view(w.cipher) != "aes-256-gcm") {
    return false;
  }
  // The wrapped root key is 48 bytes: 32 of key and the 16-byte GCM tag.
  if (!url_size_is(w.salt_pw, 32) || !url_size_is(w.hkdf_salt, 32) || !url_size_is(w.nonce, 12) ||
      !url_size_is(w.ciphertext, 48)) {
    return false;
  }
  return v2_kdf_params_in_range(w.kdf_params);
}

// The status word and the optional members must agree. A revoked grant has to carry a revocation
// time and no wrapped root key, an active one has to carry the wrapped key, and another status
// word is refused.
bool grant_ok(const DeviceGrantV3& g) {
  if (view(g.status) == "revoked") return !g.root_key_grant && g.revoked_at;
  if (view(g.status) != "active" || !g.root_key_grant) return false;
  const DeviceRootGrantV3& r = *g.root_key_grant;
  return view(r.kdf) == "ecdh-p256-hkdf-sha-256" && view(r.cipher) == "aes-256-gcm" && url_size_is(r.hkdf_salt, 32) &&
         url_size_is(r.nonce, 12) && url_size_is(r.ciphertext, 48);
}

bool devices_ok(const std::vector<DeviceGrantV3>& devices) {
  std::set<std::string_view> seen;
  for (const DeviceGrantV3& g : devices) {
    if (!url_size_is(g.device_id, 16) || g.created_at.empty()) return false;
    // insert reports false for an id already in the set, so a second grant for the same device
    // fails the file.
    if (!seen.insert(view(g.device_id)).second) return false;
    if (!grant_ok(g)) return false;
  }
  return true;
}

// Fills `record_ids` as it goes and refuses an id seen before, so a file holds one revision per
// record. The set is complete only when this returns true.
bool records_ok(const std::vector<RecordRevisionV3>& records, std::set<std::string_view>& record_ids) {
  for (const RecordRevisionV3& r : records) {
    if (!url_size_is(r.record_id, 32) || !url_size_is(r.revision_id, 16) || !url_size_is(r.device_id, 16)) {
      return false;
    }
    if (r.parent_revision_id && !url_size_is(*r.parent_revision_id, 16)) return false;
    // A ciphertext of 16 bytes is the least possible: the GCM tag over an empty plaintext.
    if (!url_size_is(r.nonce, 12) || !url_size_at_least(r.ciphertext, 16) || !url_size_is(r.signature, 64)) {
      return false;
    }
    if (!record_ids.insert(view(r.record_id)).second) return false;
  }
  return true;
}

// Needs the full id set from records_ok, since each attachment must belong to a record in the same
// file.
bool attachments_ok(const std::vector<AttachmentV3>& attachments, const std::set<std::string_view>& record_ids) {
  std::set<std::string_view> seen;
  std::uint64_t total_chunks = 0;
  for (const AttachmentV3& a : attachments) {
    if (a.attachment_id.empty() || !url_size_is(a.owner_record_id, 32)) return false;
    // This must stay ahead of the chunk count below, which divides by chunk_size.
    if (a.chunk_size < 1 || a.chunk_size > kMaxChunkSize) return false;
    // Rounded up without overflow: (p - 1) / c + 1 for p > 0.
    const std::uint64_t expected = a.plaintext_size == 0 ? 0 : (a.plaintext_size - 1) / a.chunk_size + 1;
    // With chunks of 1,048,576 bytes, a plaintext of 2,500,000 bytes needs 2,499,999 / 1,048,576 +
    // 1 = 3 chunks, one of exactly 1,048,576 needs 1, and an empty one needs none.
    if (a.chunks.size() != expected) return false;
    if (!record_ids.contains(view(a.owner_record_id))) return false;
    if (!seen.insert(view(a.attachment_id)).second) return false;
    for (std::size_t i = 0; i < a.chunks.size(); ++i) {
      const AttachmentChunkV3& chunk = a.chunks[i];
      // Each chunk must sit at its own index, which rules out gaps, repeats and reordering in one
      // comparison.
      if (chunk.index != i || !url_size_is(chunk.nonce, 12) || !url_size_at_least(chunk.ciphertext, 16)) {
        return false;
      }
    }
    // The total stays at most kMaxTotalChunks, so this sum cannot overflow.
    if (expected > kMaxTotalChunks - total_chunks) return false;
    total_chunks += expected;
  }
  return true;
}

bool file_v3_ok(const VaultFileV3& file) {
  if (!header_v3_ok(file.header)) return false;
  // Counts are tested before the lists are walked, so an oversized file is refused without
  // building large sets.
  if (file.header.devices.size() > kMaxDeviceGrants || file.records.size() > kMaxRecords ||
      file.attachments.size() > kMaxAttachments) {
    return false;
  }
  if (!devices_ok(file.header.devices)) return false;
  std::set<std::string_view> record_ids;
  if (!records_ok(file.records, record_ids)) return false;
  if (!attachments_ok(file.attachments, record_ids)) return false;
  return url_size_is(file.manifest.nonce, 12) && url_size_at_least(file.manifest.ciphertext, 16);
}

bool header_v2_ok(const VaultFileHeaderV2& h) {
  if (h.file_format_version != 2 || h.kdf_version != 2) return false;
  if (view(h.cipher) != "aes-256-gcm") return false;
  if (!url_size_is(h.vault_id, 16) || !url_size_is(h.salt_pw, 32) || !url_size_is(h.hkdf_salt, 32) ||
      !url_size_is(h.nonce, 12)) {
    return false;
  }
  return v2_kdf_params_in_range(h.kdf_params);
}

// Salt and iv are measured as standard base64 here, unlike the later generations. Memory may go
// down to 8 MiB and iterations to 1, below the generation-2 minimums, so the two range checks
// cannot be merged.
bool header_v1_ok(const VaultFileHeaderV1& h) {
  if (view(h.magic) != "TOLVANE1" || h.vault_version != 1) return false;
  if (view(h.kdf) != "argon2id" || view(h.cipher) != "aes-256-gcm") return false;
  if (!standard_size_is(h.kdf_params.salt_base64, 16) || !standard_size_is(h.iv_base64, 12)) return false;
  const V1KdfParams& p = h.kdf_params;
  return p.memory_kib >= 8'192 && p.memory_kib <= 262'144 && p.iterations >= 1 && p.iterations <= 10 &&
         p.parallelism >= 1 && p.parallelism <= 4;
}

// Only the header is judged. A legacy ciphertext that is malformed or too short shows up later,
// when open_vault decodes and decrypts it.
bool legacy_ok(const LegacyVaultFile& file) {
  if (const auto* v2 = std::get_if<VaultFileHeaderV2>(&file.header)) return header_v2_ok(*v2);
  return header_v1_ok(std::get<VaultFileHeaderV1>(file.header));
}

}  // namespace

Status<CoreError> check_vault_structure(const VaultFile& file) {
  const bool ok = std::visit(
      [](const auto& f) {
        if constexpr (std::is_same_v<std::decay_t<decltype(f)>, VaultFileV3>) {
          return file_v3_ok(f);
        } else {
          return legacy_ok(f);
        }
      },
      file);
  if (!ok) return fail(CoreError::corrupt_vault());
  return ok_value;
}

Status<CoreError> check_vault_structure(const VaultFileV3& file) {
  if (!file_v3_ok(file)) return fail(CoreError::corrupt_vault());
  return ok_value;
}

Status<CoreError> check_vault_structure(const LegacyVaultFile& file) {
  if (!legacy_ok(file)) return fail(CoreError::corrupt_vault());
  return ok_value;
}

// A file is returned only after both steps pass, so callers can take the result straight to
// opening.
Result<VaultFile, CoreError> inspect_vault(std::string_view text) {
  auto file = parse_vault_file(text);
  if (!file) return fail(std::move(file).error());
  if (auto checked = check_vault_structure(*file); !checked) return fail(std::move(checked).error());
  return std::move(*file);
}

std::uint8_t vault_file_generation(const VaultFile& file) {
  if (std::holds_alternative<VaultFileV3>(file)) return 3;
  return vault_file_generation(std::get<LegacyVaultFile>(file));
}

// The answer comes from the header type held, not from its version number; check_vault_structure
// is what ties the two together.
std::uint8_t vault_file_generation(const LegacyVaultFile& file) {
  return std::holds_alternative<VaultFileHeaderV2>(file.header) ? 2 : 1;
}

}  // namespace tolvane::core
