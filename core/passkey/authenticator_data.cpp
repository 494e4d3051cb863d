/*
 * Lays out the bytes WebAuthn expects from an authenticator. A common 37-byte start holds the hash
 * of the relying party ID, the flags and the counter; an assertion uses it alone, while a creation
 * adds one flag and appends the credential ID and public key. The attestation object then wraps
 * the creation bytes in CBOR. Nothing is checked here: callers must have verified the user and the
 * passkey first.
 */
#include "core/passkey/authenticator_data.hpp"

#include <string_view>

#include "support/byte_cursor.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::core {
namespace {

constexpr std::uint8_t kFlagUserPresent = 0x01;
constexpr std::uint8_t kFlagUserVerified = 0x04;
constexpr std::uint8_t kFlagBackupEligible = 0x08;
constexpr std::uint8_t kFlagBackupState = 0x10;
constexpr std::uint8_t kFlagAttestedCredentialData = 0x40;

// User present and user verified are set unconditionally, so a caller must refuse an unverified
// user before it gets here. A passkey that is backup eligible but not backed up gives 0x01 + 0x04
// + 0x08 = 0x0D, or 0x4D once the creation flag is added.
std::uint8_t flags_of(const VaultPasskeyRef& passkey) noexcept {
  std::uint8_t flags = kFlagUserPresent | kFlagUserVerified;
  if (passkey.backup_eligible) flags |= kFlagBackupEligible;
  if (passkey.backup_state) flags |= kFlagBackupState;
  return flags;
}

template <class Container>
void put_rp_id_hash_flags_counter(ByteWriter<Container>& out, const VaultPasskeyRef& passkey,
                                  std::uint8_t extra_flags) {
  // 32 bytes of hash, 1 of flags and 4 of counter make up kAssertionAuthenticatorDataSize. The
  // hash lets the relying party see that the data was made for its own ID.
  out.put_bytes(crypto::sha256(as_bytes(passkey.rp_id)));
  out.put_u8(static_cast<std::uint8_t>(flags_of(passkey) | extra_flags));
  out.put_u32_be(0);  // the signature counter never moves
}

// CBOR major types (RFC 8949): the type in the top three bits of the head.
constexpr std::uint8_t kCborBytes = 0x40;
constexpr std::uint8_t kCborText = 0x60;
constexpr std::uint8_t kCborMap = 0xA0;

// The head of a CBOR item with the shortest argument encoding.
template <class Container>
void put_cbor_head(ByteWriter<Container>& out, std::uint8_t major, std::uint64_t argument) {
  // Arguments below 24 fit in the low five bits of the head; 24, 25, 26 and 27 there announce 1,
  // 2, 4 or 8 bytes that follow. The text "fmt" gets the head 63, and a byte string of 164 bytes
  // gets 58 A4.
  if (argument < 24) {
    out.put_u8(static_cast<std::uint8_t>(major | argument));
  } else if (argument <= 0xFF) {
    out.put_u8(major | 24);
    out.put_u8(static_cast<std::uint8_t>(argument));
  } else if (argument <= 0xFFFF) {
    out.put_u8(major | 25);
    out.put_u16_be(static_cast<std::uint16_t>(argument));
  } else if (argument <= 0xFFFFFFFF) {
    out.put_u8(major | 26);
    out.put_u32_be(static_cast<std::uint32_t>(argument));
  } else {
    out.put_u8(major | 27);
    out.put_u64_be(argument);
  }
}

template <class Container>
void put_cbor_text(ByteWriter<Container>& out, std::string_view text) {
  put_cbor_head(out, kCborText, text.size());
  out.put_bytes(as_bytes(text));
}

}  // namespace

std::array<std::uint8_t, kAssertionAuthenticatorDataSize> build_assertion_authenticator_data(
    const VaultPasskeyRef& passkey) {
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  put_rp_id_hash_flags_counter(out, passkey, 0);
  std::array<std::uint8_t, kAssertionAuthenticatorDataSize> result{};
  // std::copy does not check the target, so a field added to the common start must also raise the
  // size constant.
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

std::vector<std::uint8_t> build_creation_authenticator_data(const VaultPasskeyRef& passkey, ByteSpan credential_id,
                                                            ByteSpan cose_key) {
  std::vector<std::uint8_t> bytes;
  // The 18 is the 16-byte AAGUID plus the 2-byte length. A 32-byte credential ID and a 77-byte key
  // give 37 + 18 + 32 + 77 = 164 bytes.
  bytes.reserve(kAssertionAuthenticatorDataSize + 18 + credential_id.size() + cose_key.size());
  ByteWriter out(bytes);
  put_rp_id_hash_flags_counter(out, passkey, kFlagAttestedCredentialData);
  const std::array<std::uint8_t, 16> aaguid{};
  out.put_bytes(aaguid);
  // The length field has two bytes, so the ID must not exceed 65535 bytes.
  out.put_u16_be(static_cast<std::uint16_t>(credential_id.size()));
  out.put_bytes(credential_id);
  // The key has no length of its own in front: it is a CBOR map, whose end a parser finds by
  // reading it.
  out.put_bytes(cose_key);
  return bytes;
}

std::array<std::uint8_t, kCoseP256KeySize> encode_cose_p256_key(const crypto::P256PublicKey& key) {
  // Map of five pairs: kty (1) = EC2 (2), alg (3) = ES256 (-7), crv (-1) =
  // P-256 (1), x (-2) and y (-3) as 32-byte strings.
  static constexpr std::uint8_t kHead[] = {0xA5, 0x01, 0x02, 0x03, 0x26, 0x20, 0x01, 0x21, 0x58, 0x20};
  // CBOR writes a negative n as 0x20 plus (-1 - n), so the label -3 is 0x22, just as -7 is 0x26 in
  // kHead. 58 20 opens a string of 32 bytes. In all, 10 + 32 + 3 + 32 = 77 bytes.
  static constexpr std::uint8_t kYHead[] = {0x22, 0x58, 0x20};
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  out.put_bytes(kHead);
  out.put_bytes(key.x);
  out.put_bytes(kYHead);
  out.put_bytes(key.y);
  std::array<std::uint8_t, kCoseP256KeySize> result{};
  std::copy(bytes.begin(), bytes.end(), result.begin());
  return result;
}

std::vector<std::uint8_t> build_none_attestation_object(ByteSpan authenticator_data) {
  std::vector<std::uint8_t> bytes;
  // Everything around the data takes 28 bytes plus its byte-string head of at most 9, so 40 covers
  // any length.
  bytes.reserve(authenticator_data.size() + 40);
  ByteWriter out(bytes);
  // The keys go from shortest to longest, the canonical CTAP2 order: "fmt", "attStmt", "authData".
  put_cbor_head(out, kCborMap, 3);
  put_cbor_text(out, "fmt");
  put_cbor_text(out, "none");
  put_cbor_text(out, "attStmt");
  put_cbor_head(out, kCborMap, 0);
  put_cbor_text(out, "authData");
  put_cbor_head(out, kCborBytes, authenticator_data.size());
  out.put_bytes(authenticator_data);
  return bytes;
}

}  // namespace tolvane::core
