/*
 * Picks the key derivation described by a header's dictionary and runs it on the composite key.
 * select_keepass_kdf turns the dictionary into an AesKdf or Argon2Kdf value, the engine stores
 * that value, and transform_key dispatches on which of the two it holds. Selection checks only
 * presence, type, identifier and Argon2 version; the resource limits are enforced later, at the
 * start of each derivation. The byte-list formatter here also serves the cipher error texts.
 */
#include "keepass/format/kdf.hpp"

#include <algorithm>

#include "support/crypto/argon2.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/symmetric.hpp"

namespace tolvane::keepass {
namespace {

KeePassKdfError lookup_error(VariantDictionaryError e) {
  KeePassKdfError out;
  out.kind = KeePassKdfError::Kind::Lookup;
  out.lookup = std::move(e);
  return out;
}

bool same_id(const std::vector<std::uint8_t>& bytes, const std::array<std::uint8_t, 16>& id) {
  return bytes.size() == id.size() && std::equal(bytes.begin(), bytes.end(), id.begin());
}

}  // namespace

Result<KeePassKdf, KeePassKdfError> select_keepass_kdf(VariantDictionary parameters) {
  // Moved into a local that lives until the function returns, because id and the values read below
  // are used until then.
  const VariantDictionary dictionary = std::move(parameters);
  auto uuid = variant_dictionary_get_bytes(dictionary, "$UUID");
  if (!uuid) return fail(lookup_error(std::move(uuid.error())));
  const std::vector<std::uint8_t>& id = **uuid;

  // Both AES identifiers lead to the same AesKdf, and the result does not record which one was
  // found.
  if (same_id(id, kKdfIdAes) || same_id(id, kKdfIdAesAlt)) {
    // The order of lookups decides which error is reported: with both R and S missing, the error
    // is about R.
    auto rounds = variant_dictionary_get_u64(dictionary, "R");
    if (!rounds) return fail(lookup_error(std::move(rounds.error())));
    auto seed = variant_dictionary_get_bytes(dictionary, "S");
    if (!seed) return fail(lookup_error(std::move(seed.error())));
    return KeePassKdf{AesKdf{**seed, *rounds}};
  }

  // The identifier is settled before any Argon2 parameter is read, so an unknown one is reported
  // as such even when the parameters are missing too.
  Argon2Kdf argon;
  if (same_id(id, kKdfIdArgon2d)) {
    argon.variant = Argon2Variant::Argon2d;
  } else if (same_id(id, kKdfIdArgon2id)) {
    argon.variant = Argon2Variant::Argon2id;
  } else {
    KeePassKdfError e;
    e.kind = KeePassKdfError::Kind::InvalidKdfUuid;
    e.uuid = id;
    return fail(std::move(e));
  }
  auto memory = variant_dictionary_get_u64(dictionary, "M");
  if (!memory) return fail(lookup_error(std::move(memory.error())));
  auto salt = variant_dictionary_get_bytes(dictionary, "S");
  if (!salt) return fail(lookup_error(std::move(salt.error())));
  auto iterations = variant_dictionary_get_u64(dictionary, "I");
  if (!iterations) return fail(lookup_error(std::move(iterations.error())));
  auto parallelism = variant_dictionary_get_u32(dictionary, "P");
  if (!parallelism) return fail(lookup_error(std::move(parallelism.error())));
  auto version = variant_dictionary_get_u32(dictionary, "V");
  if (!version) return fail(lookup_error(std::move(version.error())));
  // Checked only after all five lookups have succeeded, so a missing parameter is reported ahead
  // of a bad version. The error text prints the number in decimal: 0x12 appears as 18.
  if (*version != 0x10 && *version != 0x13) {
    KeePassKdfError e;
    e.kind = KeePassKdfError::Kind::InvalidKdfVersion;
    e.version = *version;
    return fail(std::move(e));
  }
  argon.version = *version;
  argon.salt = **salt;
  argon.memory = *memory;
  argon.iterations = *iterations;
  argon.parallelism = *parallelism;
  return KeePassKdf{std::move(argon)};
}

// Bytes appear in decimal, so 0xC9 becomes 201, and an empty span gives "[]".
std::string format_byte_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += "]";
  return out;
}

std::string format_keepass_kdf_error(const KeePassKdfError& error) {
  switch (error.kind) {
    case KeePassKdfError::Kind::Lookup: return format_variant_dictionary_error(error.lookup);
    case KeePassKdfError::Kind::InvalidKdfVersion: return "Invalid KDF version: " + std::to_string(error.version);
    case KeePassKdfError::Kind::InvalidKdfUuid: return "Invalid KDF UUID: " + format_byte_list(error.uuid);
  }
  return {};
}

KeePassKdfEngine make_keepass_kdf(KeePassKdf kdf) { return KeePassKdfEngine(std::move(kdf)); }

Result<SecureBytes, KeePassCryptoError> KeePassKdfEngine::transform_key(
    std::span<const std::uint8_t, 32> composite_key) const {
  if (const auto* aes = std::get_if<AesKdf>(&kdf_)) return transform_aes_kdf(*aes, composite_key);
  // The variant has just two alternatives, so once AesKdf is ruled out std::get finds the
  // Argon2Kdf.
  return derive_argon2_key(std::get<Argon2Kdf>(kdf_), composite_key);
}

Result<SecureBytes, KeePassCryptoError> transform_aes_kdf(const AesKdf& kdf,
                                                          std::span<const std::uint8_t, 32> composite_key) {
  // The limit comes first, whatever the seed looks like.
  if (kdf.rounds > kMaxAesKdfRounds) return fail(KeePassCryptoError::resource_limit("AES rounds"));
  // The seed serves as the AES-256 key, hence exactly 32 bytes; selection accepts a seed of any
  // length and leaves the refusal to this line.
  if (kdf.seed.size() != 32) return fail(KeePassCryptoError::invalid_length());
  // The rounds overwrite their input, so they work on a copy held in secure memory and the
  // caller's composite key stays unchanged.
  SecureBytes blocks(composite_key.begin(), composite_key.end());
  if (!crypto::aes256_encrypt_rounds(kdf.seed, std::span<std::uint8_t, 32>(blocks.data(), 32), kdf.rounds)) {
    return fail(KeePassCryptoError::invalid_length());
  }
  // The encrypted blocks are not the result themselves; their SHA-256 is the 32-byte transformed
  // key.
  return crypto::sha256_secret(blocks);
}

Result<SecureBytes, KeePassCryptoError> derive_argon2_key(const Argon2Kdf& kdf,
                                                          std::span<const std::uint8_t, 32> composite_key) {
  // Limits in this order, before any memory is reserved.
  if (kdf.memory > kMaxArgon2MemoryBytes) return fail(KeePassCryptoError::resource_limit("Argon2 memory"));
  // The limits are inclusive: 100 iterations run, 101 are refused.
  if (kdf.iterations > kMaxArgon2Iterations) return fail(KeePassCryptoError::resource_limit("Argon2 iterations"));
  if (kdf.parallelism > kMaxArgon2Parallelism) {
    return fail(KeePassCryptoError::resource_limit("Argon2 parallelism"));
  }
  crypto::Argon2Params params;
  params.variant = kdf.variant;
  params.version = kdf.version;
  // The header gives bytes but the parameter is in KiB, and a remainder is dropped: 268,435,456
  // becomes 262,144, and 1,500 becomes 1. The limits above keep this cast and the next from losing
  // high bits, so they must stay ahead of both.
  params.memory_kib = static_cast<std::uint32_t>(kdf.memory / 1024);
  params.iterations = static_cast<std::uint32_t>(kdf.iterations);
  params.lanes = kdf.parallelism;
  auto key = crypto::argon2_hash(params, composite_key, kdf.salt, 32);
  // The error's detail is only a view of the message, so the text behind it has to outlive this
  // function's local result.
  if (!key) return fail(KeePassCryptoError::argon2(key.error().code, key.error().message));
  return std::move(*key);
}

}  // namespace tolvane::keepass
