/*
 * Builds the labelled byte strings used by the vault's cryptography and derives 32-byte sub-keys
 * from the root key, with the vault id as salt and the info telling the keys apart.
 */
#include "core/vault/key_hierarchy.hpp"

#include "core/shared/strict_base64url.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::core {

std::vector<std::uint8_t> encode_transcript(std::string_view label, std::span<const ByteSpan> parts) {
  std::size_t total = label.size() + 1;
  for (ByteSpan p : parts) total += 4 + p.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  out.insert(out.end(), label.begin(), label.end());
  out.push_back(0);
  // The length before each part fixes its boundaries: the parts ab, c and the parts a, bc give
  // different bytes. Label x with the one part ab gives 78 00 00 00 00 02 61 62, the 8 bytes
  // counted in total.
  for (ByteSpan p : parts) {
    const auto n = static_cast<std::uint32_t>(p.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

std::vector<std::uint8_t> encode_transcript(std::string_view label, std::initializer_list<ByteSpan> parts) {
  return encode_transcript(label, std::span<const ByteSpan>(parts.begin(), parts.size()));
}

void append_lower_hex(ByteSpan bytes, SecureString& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.reserve(out.size() + 2 * bytes.size());
  for (std::uint8_t b : bytes) {
    // The high half goes first, so 0xA5 becomes a5.
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
}

Result<crypto::Key32, CoreError> derive_subkey(std::string_view vault_id, const RootKey& root_key, ByteSpan info) {
  // The salt is the decoded bytes of the id, not its text, and a malformed id fails before any
  // derivation.
  auto salt = decode_base64url_strict(vault_id);
  if (!salt) return fail(salt.error());
  return crypto::hkdf_sha256_key(root_key, *salt, info);
}

Result<crypto::Key32, CoreError> derive_subkey(std::string_view vault_id, const RootKey& root_key,
                                               std::string_view label, std::string_view identifier) {
  // Nothing separates the two, so the label itself has to mark where the identifier starts, as a
  // closing = does.
  SecureString info;
  info.reserve(label.size() + identifier.size());
  info.append(label);
  info.append(identifier);
  return derive_subkey(vault_id, root_key, as_bytes(info.view()));
}

}  // namespace tolvane::core
