#pragma once
// The structural check every encrypted vault passes before any key is derived:
// versions, suite and algorithm words, decoded sizes of binary fields,
// parameter ranges, counts and unique identifiers. A file that passes can go
// to the key derivations and decryptions without further shape checks.

#include <cstdint>
#include <string_view>

#include "core/vault_file/vault_file.hpp"
#include "support/errors.hpp"
#include "support/result.hpp"

namespace tolvane::core {

// Nothing, or CorruptVault at the first broken rule. Changes nothing; binary
// fields are measured, never decoded into buffers.
Status<CoreError> check_vault_structure(const VaultFile& file);
Status<CoreError> check_vault_structure(const VaultFileV3& file);
Status<CoreError> check_vault_structure(const LegacyVaultFile& file);

// Reads a vault text (a reader failure is Json) and checks its structure.
Result<VaultFile, CoreError> inspect_vault(std::string_view text);

// 3 for a format-3 file, 2 or 1 for a legacy file of that header generation.
std::uint8_t vault_file_generation(const VaultFile& file);
std::uint8_t vault_file_generation(const LegacyVaultFile& file);

inline constexpr std::string_view kCipherSuiteV3 = "P3-P256-HKDF-SHA256-AES256GCM";

// Counts a format-3 file may hold; rebuilt files are held to them too.
inline constexpr std::size_t kMaxDeviceGrants = 10'000;
inline constexpr std::size_t kMaxRecords = 200'010;
inline constexpr std::size_t kMaxAttachments = 100'000;
inline constexpr std::uint64_t kMaxTotalChunks = 1'000'000;
inline constexpr std::uint64_t kMaxChunkSize = 1'048'576;

}  // namespace tolvane::core
