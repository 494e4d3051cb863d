#pragma once
// Key derivation of KeePass databases: the KDF chosen by the header, and the
// transformation of the 32-byte composite key into the transformed key under
// the reader's resource limits.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "keepass/format/crypto_error.hpp"
#include "keepass/format/variant_dictionary.hpp"
#include "support/crypto/argon2.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

// The limits at which a derivation still runs; anything above is refused
// before any memory is reserved or any round is run.
inline constexpr std::uint64_t kMaxAesKdfRounds = 100'000'000;
inline constexpr std::uint64_t kMaxArgon2MemoryBytes = 268'435'456;
inline constexpr std::uint64_t kMaxArgon2Iterations = 100;
inline constexpr std::uint32_t kMaxArgon2Parallelism = 16;

struct AesKdf {
  std::vector<std::uint8_t> seed;  // the AES-256 key
  std::uint64_t rounds = 0;
  friend bool operator==(const AesKdf&, const AesKdf&) = default;
};

// The Argon2 variants are the crypto module's own.
using crypto::Argon2Variant;

struct Argon2Kdf {
  Argon2Variant variant = Argon2Variant::Argon2d;
  std::uint32_t version = 0x13;  // 0x10 or 0x13
  std::vector<std::uint8_t> salt;
  std::uint64_t memory = 0;  // bytes
  std::uint64_t iterations = 0;
  std::uint32_t parallelism = 0;
  friend bool operator==(const Argon2Kdf&, const Argon2Kdf&) = default;
};

using KeePassKdf = std::variant<AesKdf, Argon2Kdf>;

// The 16-byte KDF identifiers as stored in a header.
inline constexpr std::array<std::uint8_t, 16> kKdfIdAes = {0xC9, 0xD9, 0xF3, 0x9A, 0x62, 0x8A, 0x44, 0x60,
                                                           0xBF, 0x74, 0x0D, 0x08, 0xC1, 0x8A, 0x4F, 0xEA};
inline constexpr std::array<std::uint8_t, 16> kKdfIdAesAlt = {0x7C, 0x02, 0xBB, 0x82, 0x79, 0xA7, 0x4A, 0xC0,
                                                              0x92, 0x7D, 0x11, 0x4A, 0x00, 0x64, 0x82, 0x38};
inline constexpr std::array<std::uint8_t, 16> kKdfIdArgon2d = {0xEF, 0x63, 0x6D, 0xDF, 0x8C, 0x29, 0x44, 0x4B,
                                                               0x91, 0xF7, 0xA9, 0xA4, 0x03, 0xE3, 0x0A, 0x0C};
inline constexpr std::array<std::uint8_t, 16> kKdfIdArgon2id = {0x9E, 0x29, 0x8B, 0x19, 0x56, 0xDB, 0x47, 0x73,
                                                                0xB2, 0x3D, 0xFC, 0x3E, 0xC6, 0xF0, 0xA1, 0xE6};

struct KeePassKdfError {
  enum class Kind { Lookup, InvalidKdfVersion, InvalidKdfUuid };
  Kind kind = Kind::Lookup;
  VariantDictionaryError lookup;   // Lookup: MissingKey or MistypedValue
  std::uint32_t version = 0;       // InvalidKdfVersion
  std::vector<std::uint8_t> uuid;  // InvalidKdfUuid: all the bytes found
};

// Reads "$UUID" and then the parameters of that KDF; the dictionary is
// consumed. No range is checked here (the derivation checks its limits).
Result<KeePassKdf, KeePassKdfError> select_keepass_kdf(VariantDictionary parameters);

std::string format_keepass_kdf_error(const KeePassKdfError& error);

// A KDF with its own copy of the seed and parameters.
class KeePassKdfEngine {
 public:
  explicit KeePassKdfEngine(KeePassKdf kdf) : kdf_(std::move(kdf)) {}

  // The 32-byte transformed key, or the failure of the derivation.
  Result<SecureBytes, KeePassCryptoError> transform_key(std::span<const std::uint8_t, 32> composite_key) const;

  const KeePassKdf& kdf() const noexcept { return kdf_; }

 private:
  KeePassKdf kdf_;
};

KeePassKdfEngine make_keepass_kdf(KeePassKdf kdf);

// The two derivations behind transform_key.
Result<SecureBytes, KeePassCryptoError> transform_aes_kdf(const AesKdf& kdf,
                                                          std::span<const std::uint8_t, 32> composite_key);
Result<SecureBytes, KeePassCryptoError> derive_argon2_key(const Argon2Kdf& kdf,
                                                          std::span<const std::uint8_t, 32> composite_key);

// Lists bytes as "[1, 2, 3]" (identifiers in error texts).
std::string format_byte_list(std::span<const std::uint8_t> bytes);

}  // namespace tolvane::keepass
