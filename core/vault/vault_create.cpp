/*
 * Builds a whole vault in local variables and hands it over only at the end, so a failing step
 * returns its error and leaves nothing half made. The order is fixed by what each step reads:
 * inputs are checked first, then the vault id and root key are drawn, then the header is filled,
 * the records are sealed, and the manifest is sealed over header, records and attachments. The
 * size checks come last because they look at the finished file.
 */
#include "core/vault/vault_create.hpp"

#include <array>

#include "core/document/validation.hpp"
#include "core/shared/core_texts.hpp"
#include "core/vault/credential_wrap_internal.hpp"
#include "core/vault/device_grant.hpp"
#include "core/vault/file_rebuild.hpp"
#include "core/vault/manifest.hpp"
#include "core/vault/reopening_bound.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/vault_structure.hpp"
#include "support/codec.hpp"

namespace tolvane::core {

// `identity` is taken by value and moves into the result; the document, password and keyfile are
// only read.
Result<UnlockedVaultV3, CoreError> detail::create_vault_v3_with(const V2KdfParams& params,
                                                                const TolvaneVaultPlaintext& document,
                                                                ByteSpan password, Keyfile keyfile,
                                                                std::optional<DeviceIdentity> identity,
                                                                ReopeningBound reopening_bound, RandomSource& random) {
  if (auto valid = validate_vault_model(document); !valid) return fail(std::move(valid).error());
  // Only emptiness matters, so an id used by several items counts once in the set.
  // `file.attachments` stays empty below, and a reference would have nothing to point to.
  std::set<std::string_view, std::less<>> attachment_ids;
  for (const JsonValue& item : document.items) collect_attachment_ids(item, attachment_ids);
  if (!attachment_ids.empty()) {
    return fail(CoreError::invalid_input(std::string(texts::kNewVaultAttachmentBytesMissing)));
  }
  if (password.size() > kMaxPasswordBytes) return fail(CoreError::invalid_input(std::string(texts::kPasswordTooLong)));
  if (keyfile && keyfile->size() > kMaxKeyfileBytes) {
    return fail(CoreError::invalid_keyfile(std::string(texts::kKeyfileTooLarge)));
  }

  std::array<std::uint8_t, 16> vault_id_bytes{};
  // The one key that the wrap, the grant, the records and the manifest below all depend on. If the
  // draw for the id fails, the key's draw is not tried.
  RootKey root_key;
  if (!random.fill(vault_id_bytes) || !random.fill(std::span<std::uint8_t>(root_key.data(), root_key.size()))) {
    return fail(CoreError::random_failure());
  }
  SecureString vault_id = base64url_encode_secret(vault_id_bytes);
  if (!identity) {
    auto made = generate_device_identity(document.created_at.view(), random);
    if (!made) return fail(made.error());
    identity.emplace(std::move(*made));
  }

  VaultFileV3 file;
  VaultFileHeaderV3& header = file.header;
  header.file_format_version = 3;
  header.schema_version = 3;
  header.vault_id = vault_id.clone();
  header.created_at = document.created_at.clone();
  header.updated_at = document.updated_at.clone();
  header.cipher_suite = SecureString(kCipherSuiteV3);
  // The wrap and the grant hold the same root key in two ways: the wrap opens with password and
  // keyfile (open_vault_v3), the grant with the device's own keys (unlock_with_device).
  auto wrap = build_credential_wrap_with(params, root_key, vault_id.view(), password, keyfile, random);
  if (!wrap) return fail(wrap.error());
  header.credential_wrap = std::move(*wrap);
  auto grant = grant_root_key_to_device(root_key, vault_id.view(), device_descriptor_of(*identity), random);
  if (!grant) return fail(grant.error());
  header.devices.push_back(std::move(*grant));

  RecordMap record_map;
  // Record list and map are both empty here, so each entity counts as new and gets a first
  // revision, and no tombstone can arise.
  auto resealed =
      reseal_vault_records(document, root_key, vault_id.view(), *identity, file.records, record_map, random);
  if (!resealed) return fail(resealed.error());
  // Must come before seal_manifest, which covers the list as it stands: a record installed later
  // would not be in the manifest.
  install_resealed_records(std::move(*resealed), file.records, record_map);
  auto manifest = seal_manifest(root_key, ManifestHeaderView::of(header), file.records, file.attachments, random);
  if (!manifest) return fail(manifest.error());
  file.manifest = std::move(*manifest);
  if (auto counts = check_rebuilt_file_counts(header.devices.size(), file.records.size(), file.attachments); !counts) {
    return fail(std::move(counts).error());
  }
  if (auto bound = check_reopening_bound(file, reopening_bound); !bound) return fail(std::move(bound).error());

  // The header has its own clone of the vault id, so moving this one leaves the file intact. The
  // last member is empty because no older format was migrated.
  return UnlockedVaultV3{std::move(vault_id), std::move(*identity),  std::move(file),
                         std::move(root_key), std::move(record_map), std::nullopt};
}

Result<UnlockedVaultV3, CoreError> create_vault_v3(const TolvaneVaultPlaintext& document, ByteSpan password,
                                                   Keyfile keyfile, std::optional<DeviceIdentity> identity,
                                                   ReopeningBound reopening_bound, RandomSource& random) {
  return detail::create_vault_v3_with(kNewWrapKdfParams, document, password, keyfile, std::move(identity),
                                      reopening_bound, random);
}

}  // namespace tolvane::core
