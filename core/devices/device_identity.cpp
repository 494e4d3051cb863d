/*
 * Creates a device's identity (an id, a creation time and two P-256 private keys), turns it into a
 * binary blob and back, and checks the public description sent for an enrollment. Generating and
 * parsing both end in assemble, which derives the public keys from the private ones, so the blob
 * stores no public key that could disagree with its secret. The writer and the parser share one
 * layout, which the parser reads at literal offsets, so a change to either must be made in both.
 */
#include "core/devices/device_identity.hpp"

#include <algorithm>
#include <array>

#include "core/shared/core_texts.hpp"
#include "core/shared/strict_base64url.hpp"
#include "support/byte_cursor.hpp"
#include "support/codec.hpp"
#include "support/text.hpp"
#include "support/time.hpp"

namespace tolvane::core {
namespace {

constexpr std::uint8_t kMagic[8] = {'T', 'L', 'V', 'N', 'D', 'I', '3', 0};
constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kIdSize = 16;
constexpr std::size_t kScalarSize = 32;
constexpr std::size_t kMaxCreatedAt = 128;
// Everything but the time text: magic at 0, version at 8, id at 9, a two-byte length at 25, the
// text from 27, then the two scalars. That is 8 + 1 + 16 + 2 + 64 = 91.
constexpr std::size_t kFixedSize = 8 + 1 + kIdSize + 2 + 2 * kScalarSize;  // 91

CoreError bad_blob() { return CoreError::invalid_input(std::string(texts::kInvalidDeviceIdentityBlob)); }
CoreError bad_identity() { return CoreError::invalid_input(std::string(texts::kInvalidDeviceIdentity)); }
CoreError bad_request() { return CoreError::invalid_input(std::string(texts::kInvalidDeviceEnrollmentRequest)); }

// The size is checked before parsing, which bounds the work done on a long text.
bool created_at_ok(std::string_view text) {
  return !text.empty() && text.size() <= kMaxCreatedAt && parse_rfc3339(text).has_value();
}

// The identity around two checked scalars: public keys derived, signing key
// prepared.
Result<DeviceIdentity, CoreError> assemble(SecureString device_id, SecureString created_at,
                                           crypto::P256PrivateKey encryption_secret,
                                           crypto::P256PrivateKey signing_secret) {
  auto encryption_public = crypto::p256_public_key(encryption_secret);
  auto signing_key = crypto::P256SigningKey::create(signing_secret);
  if (!encryption_public || !signing_key) return fail(CoreError::crypto());
  // Read here because the initialiser below moves signing_key away.
  SecureString signing_text = encode_public_key_text(signing_key->public_key());
  // The first four values are all texts, so two of them swapped would still compile; keep them in
  // the order of the struct's fields.
  return DeviceIdentity{
      std::move(device_id),          std::move(created_at),        encode_public_key_text(*encryption_public),
      std::move(signing_text),       std::move(encryption_secret), std::move(signing_secret),
      std::move(signing_key.value())};
}

bool public_key_text_ok(std::string_view text) {
  auto der = decode_base64url_strict(text);
  return der && crypto::parse_p256_public_key(*der).ok();
}

}  // namespace

SecureString encode_public_key_text(const crypto::P256PublicKey& key) {
  return base64url_encode_secret(crypto::encode_p256_public_key(key));
}

// Draws the encryption key, the signing key and then the id, so a repeatable source yields a
// repeatable identity. The time is not checked here: encode_device_identity refuses one that is
// empty, over 128 bytes or not RFC 3339.
Result<DeviceIdentity, CoreError> generate_device_identity(std::string_view created_at, RandomSource& random) {
  auto encryption_secret = crypto::generate_p256_private_key(random);
  if (!encryption_secret) return fail(encryption_secret.error());
  auto signing_secret = crypto::generate_p256_private_key(random);
  if (!signing_secret) return fail(signing_secret.error());
  std::array<std::uint8_t, kIdSize> id{};
  if (!random.fill(id)) return fail(CoreError::random_failure());
  return assemble(base64url_encode_secret(id), SecureString(created_at), std::move(*encryption_secret),
                  std::move(*signing_secret));
}

Result<SecureBytes, CoreError> encode_device_identity(const DeviceIdentity& identity) {
  auto id = decode_base64url_strict(identity.device_id.view());
  if (!id) return fail(id.error());
  if (id->size() != kIdSize || !created_at_ok(identity.created_at.view())) return fail(bad_identity());
  SecureBytes out;
  // Reserves the exact final size, so the buffer does not reallocate and copy the secret scalars.
  // A 20-byte time such as 2024-01-01T00:00:00Z gives 111 bytes.
  out.reserve(kFixedSize + identity.created_at.size());
  ByteWriter writer(out);
  writer.put_bytes(kMagic);
  writer.put_u8(kVersion);
  writer.put_bytes(*id);
  // The cast loses nothing, as created_at_ok has limited the size to 128.
  writer.put_u16_be(static_cast<std::uint16_t>(identity.created_at.size()));
  writer.put_bytes(as_bytes(identity.created_at.view()));
  // The parser takes the encryption scalar first. Swapping these two lines would exchange the
  // roles of the keys without any error.
  writer.put_bytes(identity.encryption_secret.scalar());
  writer.put_bytes(identity.signing_secret.scalar());
  return out;
}

Result<DeviceIdentity, CoreError> parse_device_identity(std::span<const std::uint8_t> blob) {
  // The length is checked before L at offset 25 is read.
  if (blob.size() < kFixedSize || blob.size() > kFixedSize + kMaxCreatedAt ||
      !std::equal(std::begin(kMagic), std::end(kMagic), blob.begin()) || blob[8] != kVersion)
    return fail(bad_blob());
  // The length is big-endian: bytes 0 and 20 give 20.
  const std::size_t length = (static_cast<std::size_t>(blob[25]) << 8) | blob[26];
  // Requiring the exact total refuses cut-off blobs and trailing bytes, and keeps the slices below
  // in range. Accepted sizes run from 92 to 219 bytes.
  if (length < 1 || length > kMaxCreatedAt || blob.size() != kFixedSize + length) return fail(bad_blob());
  const std::string_view created_at = as_text(blob.subspan(27, length));
  if (!is_valid_utf8(created_at) || !parse_rfc3339(created_at)) return fail(bad_blob());
  // With a length of 20 this scalar fills bytes 47 to 78 and the signing one bytes 79 to 110, the
  // last of 111.
  auto encryption_secret = crypto::p256_private_key_from_scalar(blob.subspan(27 + length, kScalarSize));
  if (!encryption_secret) return fail(bad_blob());
  auto signing_secret = crypto::p256_private_key_from_scalar(blob.subspan(59 + length, kScalarSize));
  if (!signing_secret) return fail(bad_blob());
  return assemble(base64url_encode_secret(blob.subspan(9, kIdSize)), SecureString(created_at),
                  std::move(*encryption_secret), std::move(*signing_secret));
}

// Clones only the public fields, so no private key reaches the descriptor and the identity stays
// intact.
DeviceDescriptor device_descriptor_of(const DeviceIdentity& identity) {
  return {identity.device_id.clone(), identity.created_at.clone(), identity.encryption_public_key.clone(),
          identity.signing_public_key.clone()};
}

// Every failed check gives the same error, so the caller cannot tell which field was wrong. The
// id's decoding is tested before its size is read.
Status<CoreError> check_enrollment_device_keys(const DeviceDescriptor& descriptor) {
  auto id = decode_base64url_strict(descriptor.device_id.view());
  if (!id || id->size() != kIdSize || !created_at_ok(descriptor.created_at.view()) ||
      !public_key_text_ok(descriptor.encryption_public_key.view()) ||
      !public_key_text_ok(descriptor.signing_public_key.view()))
    return fail(bad_request());
  return ok_value;
}

}  // namespace tolvane::core
