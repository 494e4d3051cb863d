/*
 * Packs a device identity, sealed under a fresh key, into a self-contained text record, and later
 * opens a vault with that text. Enrolling checks both ids, encodes and seals the identity, then
 * writes the fields in the order read_record expects. Unlocking parses the text, compares the
 * vault id, opens the seal, compares the device id and passes the identity to unlock_with_device.
 * The writer, the reader and the associated data must change together, or existing records stop
 * opening.
 */
#include "core/vault/device_unlock.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include "support/byte_cursor.hpp"
#include "support/codec.hpp"

namespace tolvane::core {
namespace {

constexpr std::string_view kMagic = "TOLVDUK1";
constexpr std::uint8_t kVersion = 1;
// Sixteen bytes are 128 bits; at 6 bits a character that takes 22 characters.
constexpr std::uint8_t kIdentifierTextSize = 22;
constexpr std::string_view kAssociatedDataLabel = "tolvane/device-unlock/v1";
// The header up to n, and the smallest record: one sealed byte and the tag.
constexpr std::size_t kHeaderSize = 103;
// Rules out a sealed part that is a tag with nothing encrypted in front of it.
constexpr std::size_t kMinimumSealedSize = crypto::kGcmTagSize + 1;

bool is_identifier(std::string_view text) {
  return text.size() == kIdentifierTextSize && base64url_decoded_size(text) == 16u;
}

// A length byte of 22 and a valid identifier after it.
bool read_identifier(ByteReader& reader, SecureString& out) {
  std::uint8_t length = 0;
  std::span<const std::uint8_t> bytes;
  // The length byte must be exactly 22, so it is a format check and never sizes a read freely.
  // `out` is assigned only after the text has passed.
  if (!reader.read_u8(length) || length != kIdentifierTextSize || !reader.read_bytes(length, bytes)) return false;
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!is_identifier(text)) return false;
  out = SecureString(text);
  return true;
}

template <std::size_t N>
bool read_secret(ByteReader& reader, crypto::SecretArray<N>& out) {
  std::span<const std::uint8_t> bytes;
  if (!reader.read_bytes(N, bytes)) return false;
  out = crypto::SecretArray<N>(bytes.template first<N>());
  return true;
}

// Reads the fields in stored order, each test running only if those before it passed. On failure
// `out` may be partly filled, so the caller must discard it.
bool read_record(std::span<const std::uint8_t> record, DeviceUnlockEnrollment& out) {
  ByteReader reader(record);
  std::span<const std::uint8_t> magic;
  std::uint8_t version = 0;
  std::uint32_t sealed_size = 0;
  // The first test needs 103 + 16 = 119 bytes; the minimum sealed size then makes 120 the shortest
  // record accepted. Requiring the remainder to equal the stated size refuses both truncated
  // records and trailing bytes.
  if (record.size() < kHeaderSize + crypto::kGcmTagSize || !reader.read_bytes(kMagic.size(), magic) ||
      !std::ranges::equal(magic, as_bytes(kMagic)) || !reader.read_u8(version) || version != kVersion ||
      !read_identifier(reader, out.vault_id) || !read_identifier(reader, out.device_id) ||
      !read_secret(reader, out.key) || !read_secret(reader, out.nonce) || !reader.read_u32_be(sealed_size) ||
      sealed_size < kMinimumSealedSize || reader.remaining() != sealed_size) {
    return false;
  }
  out.sealed = SecureBytes(reader.rest().begin(), reader.rest().end());
  return true;
}

}  // namespace

Status<CoreError> validate_device_unlock_identifier(std::string_view text) {
  if (!is_identifier(text)) return fail(CoreError::invalid_input("invalid device-unlock identifier"));
  return ok_value;
}

SecureBytes device_unlock_associated_data(std::string_view vault_id, std::string_view device_id) {
  SecureBytes out;
  out.reserve(kAssociatedDataLabel.size() + 2 + vault_id.size() + device_id.size());
  ByteWriter writer(out);
  writer.put_bytes(as_bytes(kAssociatedDataLabel));
  for (std::string_view id : {vault_id, device_id}) {
    // The length byte keeps the boundary between the ids unambiguous: "ab", "c" and "a", "bc"
    // would otherwise give the same bytes. One byte is enough because both callers here pass ids
    // already checked to be 22 characters.
    writer.put_u8(static_cast<std::uint8_t>(id.size()));
    writer.put_bytes(as_bytes(id));
  }
  return out;
}

Result<DeviceUnlockEnrollment, CoreError> read_device_unlock_enrollment(std::string_view text) {
  // The text's size decides the decoded size before anything is decoded.
  if (text.empty() || text.size() > kEnrollmentTextMaxSize) return fail(CoreError::generic_unlock());
  const std::optional<std::size_t> size = base64url_decoded_size(text);
  // This limit is tighter than the one on the text: 8,192 characters would decode to 6,144 bytes,
  // while a full record of 4,096 bytes takes only 5,462 characters.
  if (!size || *size > kEnrollmentRecordMaxSize) return fail(CoreError::generic_unlock());
  // The decoder accepts only the canonical spelling (no "=", no spare bits),
  // so the record encodes back to exactly this text.
  const std::optional<SecureBytes> record = base64url_decode(text);
  DeviceUnlockEnrollment enrollment;
  if (!record || !read_record(*record, enrollment)) return fail(CoreError::generic_unlock());
  return enrollment;
}

Result<DeviceUnlockEnrolled, CoreError> handle_device_unlock_enroll(std::string_view vault_id,
                                                                    const DeviceIdentity& identity,
                                                                    RandomSource& random) {
  // Both ids and the identity's encoding are settled before the first draw, so a refused request
  // uses no random bytes.
  if (auto checked = validate_device_unlock_identifier(vault_id); !checked) return fail(std::move(checked).error());
  const std::string_view device_id = identity.device_id.view();
  if (auto checked = validate_device_unlock_identifier(device_id); !checked) return fail(std::move(checked).error());
  auto blob = encode_device_identity(identity);
  if (!blob) return fail(std::move(blob).error());

  crypto::Key32 key;
  crypto::SecretArray<crypto::kGcmNonceSize> nonce;
  if (!random.fill(std::span(key.data(), key.size())) || !random.fill(std::span(nonce.data(), nonce.size()))) {
    return fail(CoreError::random_failure());
  }
  auto sealed =
      crypto::aes256_gcm_seal(key.span(), nonce.span(), device_unlock_associated_data(vault_id, device_id), *blob);
  // The size is stored in four bytes, so it must be known to fit before the cast below.
  if (!sealed || sealed->size() > std::numeric_limits<std::uint32_t>::max()) return fail(CoreError::crypto());

  SecureBytes record;
  // The final size is reserved at once, so the buffer need not grow while the key is being written
  // into it.
  record.reserve(kHeaderSize + sealed->size());
  ByteWriter writer(record);
  writer.put_bytes(as_bytes(kMagic));
  writer.put_u8(kVersion);
  for (std::string_view id : {vault_id, device_id}) {
    writer.put_u8(kIdentifierTextSize);
    writer.put_bytes(as_bytes(id));
  }
  writer.put_bytes(key.span());
  writer.put_bytes(nonce.span());
  writer.put_u32_be(static_cast<std::uint32_t>(sealed->size()));
  writer.put_bytes(*sealed);
  // The reader applies the same cap, so a text that could never be read back is not handed out. It
  // leaves 4096 - 103 - 16 = 3,977 bytes for the encoded identity.
  if (record.size() > kEnrollmentRecordMaxSize) return fail(CoreError::crypto());
  return DeviceUnlockEnrolled{SecureString(vault_id), identity.device_id.clone(), base64url_encode_secret(record)};
}

Result<OpenedVault, CoreError> handle_device_unlock_unlock(VaultFileV3 file, std::string_view enrollment_text,
                                                           std::string_view now, RandomSource& random) {
  auto enrollment = read_device_unlock_enrollment(enrollment_text);
  if (!enrollment) return fail(std::move(enrollment).error());
  // A record for another vault is refused before any cryptography.
  if (enrollment->vault_id.view() != file.header.vault_id.view()) return fail(CoreError::generic_unlock());

  auto blob = crypto::aes256_gcm_open(
      enrollment->key.span(), enrollment->nonce.span(),
      device_unlock_associated_data(enrollment->vault_id.view(), enrollment->device_id.view()), enrollment->sealed);
  if (!blob) {
    // A wrong key, altered ids or damaged ciphertext get the generic answer; only a failure of the
    // cipher itself is told apart.
    return fail(blob.error() == crypto::GcmOpenError::Crypto ? CoreError::crypto() : CoreError::generic_unlock());
  }
  auto identity = parse_device_identity(*blob);
  // The id inside the sealed blob must agree with the one in the record's readable part, so the
  // two cannot name different devices.
  if (!identity || identity->device_id.view() != enrollment->device_id.view()) {
    return fail(CoreError::generic_unlock());  // a refused identity wipes its scalars as it goes
  }
  return unlock_with_device(std::move(file), std::move(*identity), now, random);
}

}  // namespace tolvane::core
