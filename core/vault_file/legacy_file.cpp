/*
 * Reads vault files of the two older generations through member tables, and writes the
 * generation-1 header back as text. A whole file is read by `kLegacyFile`, whose header member is
 * handed to `LegacyHeaderKind`; that tries the generation-2 table, then the generation-1 table,
 * and stores the one that fits in the variant. Later steps choose the table by the alternative the
 * variant holds, so the generation is decided once, at reading. The public readers wrap the
 * `_into` functions in a `Result`.
 */
#include "core/vault_file/legacy_file.hpp"

#include <utility>
#include <variant>

#include "core/vault_file/header_v3_internal.hpp"
#include "core/vault_file/legacy_file_internal.hpp"
#include "core/vault_file/record_description.hpp"

namespace tolvane::core {

namespace vault_file_detail {

namespace {

// Not interchangeable with `kKdfParams`: memory comes first here, the iteration count has another
// name, and the salt is part of the parameters. The array form starts [65536, 3, 4] for 65536 KiB,
// 3 iterations and parallelism 4.
constexpr auto kV1Kdf = describe<V1KdfParams>(kVaultFileNames, {
                                                                   member<&V1KdfParams::memory_kib>("memoryKiB"),
                                                                   member<&V1KdfParams::iterations>("iterations"),
                                                                   member<&V1KdfParams::parallelism>("parallelism"),
                                                                   member<&V1KdfParams::salt_base64>("saltBase64"),
                                                               });

// This order fixes the bytes of the associated data made by `write_v1_header_json`. Renaming,
// moving or adding an entry gives different bytes, and the ciphertext of existing generation-1
// files would then fail authentication.
constexpr auto kV1Header = describe<VaultFileHeaderV1>(
    kVaultFileNames, {
                         member<&VaultFileHeaderV1::magic>("magic"),
                         member<&VaultFileHeaderV1::vault_version>("vaultVersion"),
                         member<&VaultFileHeaderV1::kdf>("kdf"),
                         member<&VaultFileHeaderV1::kdf_params, nested<kV1Kdf>>("kdfParams"),
                         member<&VaultFileHeaderV1::cipher>("cipher"),
                         member<&VaultFileHeaderV1::iv_base64>("ivBase64"),
                         member<&VaultFileHeaderV1::created_at>("createdAt"),
                         member<&VaultFileHeaderV1::updated_at>("updatedAt"),
                     });

// The names must match the stored files exactly, including the underscore in "salt_pw" beside the
// camel-case "hkdfSalt".
constexpr auto kV2Header = describe<VaultFileHeaderV2>(
    kVaultFileNames, {
                         member<&VaultFileHeaderV2::file_format_version>("fileFormatVersion"),
                         member<&VaultFileHeaderV2::kdf_version>("kdfVersion"),
                         member<&VaultFileHeaderV2::vault_id>("vaultId"),
                         member<&VaultFileHeaderV2::salt_pw>("salt_pw"),
                         member<&VaultFileHeaderV2::hkdf_salt>("hkdfSalt"),
                         member<&VaultFileHeaderV2::kdf_params, nested<kKdfParams>>("kdfParams"),
                         member<&VaultFileHeaderV2::cipher>("cipher"),
                         member<&VaultFileHeaderV2::nonce>("nonce"),
                     });

// The header of either generation: generation 2 first; each try fills its own
// local record, so a failed try leaves nothing behind.
struct LegacyHeaderKind {
  // Neither version number is compared here: the choice rests only on which table the node fits.
  // The same node is read again from the start for the second try.
  static bool read(JsonNode node, LegacyVaultFileHeader& out) {
    if (VaultFileHeaderV2 v2; read_described(node, kV2Header, v2)) {
      // The move is needed because the secret texts have no implicit copy; `emplace` also switches
      // the variant to this generation.
      out.emplace<VaultFileHeaderV2>(std::move(v2));
      return true;
    }
    if (VaultFileHeaderV1 v1; read_described(node, kV1Header, v1)) {
      out.emplace<VaultFileHeaderV1>(std::move(v1));
      return true;
    }
    // `out` has not been touched on this path and keeps the alternative it held before.
    return false;
  }
  static void write(const LegacyVaultFileHeader& header, SecureString& out) {
    // With only two alternatives, a header that is not generation 1 must be generation 2, so
    // `std::get` finds it. A third alternative would make that call throw
    // `std::bad_variant_access`, here and in the two functions below.
    if (const auto* v1 = std::get_if<VaultFileHeaderV1>(&header)) return write_described_text(*v1, kV1Header, out);
    write_described_text(std::get<VaultFileHeaderV2>(header), kV2Header, out);
  }
  // Chooses the table just as `write` does; if the two differed, the counted size would belong to
  // another text than the one written.
  static std::size_t embedded_size(const LegacyVaultFileHeader& header) {
    if (const auto* v1 = std::get_if<VaultFileHeaderV1>(&header)) return described_embedded_size(*v1, kV1Header);
    return described_embedded_size(std::get<VaultFileHeaderV2>(header), kV2Header);
  }
  static JsonValue value(const LegacyVaultFileHeader& header) {
    if (const auto* v1 = std::get_if<VaultFileHeaderV1>(&header)) return described_to_value(*v1, kV1Header);
    return described_to_value(std::get<VaultFileHeaderV2>(header), kV2Header);
  }
};

// The header's kind is `LegacyHeaderKind` and not `nested<...>`, because `nested` is bound to one
// table while this member may follow either of two.
constexpr auto kLegacyFile =
    describe<LegacyVaultFile>(kVaultFileNames, {
                                                   member<&LegacyVaultFile::header, LegacyHeaderKind>("header"),
                                                   member<&LegacyVaultFile::ciphertext>("ciphertext"),
                                               });

}  // namespace

bool read_v1_kdf_params_into(JsonNode node, V1KdfParams& out) { return read_described(node, kV1Kdf, out); }
bool read_vault_file_header_v1_into(JsonNode node, VaultFileHeaderV1& out) {
  return read_described(node, kV1Header, out);
}
bool read_vault_file_header_v2_into(JsonNode node, VaultFileHeaderV2& out) {
  return read_described(node, kV2Header, out);
}
// Goes straight to the kind that `kLegacyFile` uses, so a header read alone and one read inside a
// file get the same generation.
bool read_legacy_vault_file_header_into(JsonNode node, LegacyVaultFileHeader& out) {
  return LegacyHeaderKind::read(node, out);
}
bool read_legacy_vault_file_into(JsonNode node, LegacyVaultFile& out) { return read_described(node, kLegacyFile, out); }

}  // namespace vault_file_detail

using vault_file_detail::read_whole;

Result<V1KdfParams, CoreError> read_v1_kdf_params(JsonNode node) {
  return read_whole<V1KdfParams>(node, vault_file_detail::read_v1_kdf_params_into);
}
Result<VaultFileHeaderV1, CoreError> read_vault_file_header_v1(JsonNode node) {
  return read_whole<VaultFileHeaderV1>(node, vault_file_detail::read_vault_file_header_v1_into);
}
Result<VaultFileHeaderV2, CoreError> read_vault_file_header_v2(JsonNode node) {
  return read_whole<VaultFileHeaderV2>(node, vault_file_detail::read_vault_file_header_v2_into);
}
Result<LegacyVaultFileHeader, CoreError> read_legacy_vault_file_header(JsonNode node) {
  return read_whole<LegacyVaultFileHeader>(node, vault_file_detail::read_legacy_vault_file_header_into);
}
Result<LegacyVaultFile, CoreError> read_legacy_vault_file(JsonNode node) {
  return read_whole<LegacyVaultFile>(node, vault_file_detail::read_legacy_vault_file_into);
}

// Appends to `out` without clearing it, so a caller that wants the associated data alone passes an
// empty string.
void write_v1_header_json(const VaultFileHeaderV1& header, SecureString& out) {
  vault_file_detail::write_described_text(header, vault_file_detail::kV1Header, out);
}

}  // namespace tolvane::core
