/*
 * Turns header values into working decryptors for a KeePass payload and its protected values. An
 * identifier is first mapped to an enum, a make function then binds key material to an object, and
 * that object does the decrypting. AES and Twofish keep copies of key and IV and run as CBC, while
 * ChaCha20 and the inner streams hold a key stream whose position carries over from call to call.
 * Failures travel back as typed errors, which the format functions turn into text.
 */
#include "keepass/format/ciphers.hpp"

#include <algorithm>

#include "keepass/format/kdf.hpp"
#include "support/crypto/hash.hpp"

namespace tolvane::keepass {
namespace {

constexpr std::array<std::uint8_t, 8> kSalsa20Nonce = {0xE8, 0x30, 0x09, 0x4B, 0x97, 0x20, 0x5D, 0x2A};

// The size test must come first: this form of std::equal reads as many bytes of id as the span
// holds, so a longer span would run past the 16.
bool same_id(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, 16>& id) {
  return bytes.size() == id.size() && std::equal(bytes.begin(), bytes.end(), id.begin());
}

// PKCS#7: the last byte p is 1..16 and the last p bytes all equal p. Checked
// without branching on the padding bytes themselves.
std::optional<std::size_t> pkcs7_plain_length(const SecureBytes& block_data) {
  const std::size_t n = block_data.size();
  if (n == 0) return std::nullopt;
  const std::uint8_t pad = block_data[n - 1];
  // Padding of 0 is never valid, and a value above n would make the subtraction at the end wrap
  // around.
  if (pad == 0 || pad > 16 || pad > n) return std::nullopt;
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < 16 && i < n; ++i) {
    // i counts back from the last byte. With pad 4 the mask is 0xFF for i 0 to 3 and 0 for i 4 to
    // 15, so plaintext bytes cannot set a bit in diff.
    const std::uint8_t in_pad = static_cast<std::uint8_t>(i < pad ? 0xFF : 0x00);
    diff = static_cast<std::uint8_t>(diff | ((block_data[n - 1 - i] ^ pad) & in_pad));
  }
  if (diff != 0) return std::nullopt;
  // 32 bytes ending in four bytes of value 4 give 28; a single block of sixteen 0x10 bytes gives
  // 0, an empty plaintext.
  return n - pad;
}

}  // namespace

Result<KeePassOuterCipher, OuterCipherError> keepass_outer_cipher_from_id(std::span<const std::uint8_t> id) {
  if (same_id(id, kCipherIdAes256)) return KeePassOuterCipher::Aes256;
  if (same_id(id, kCipherIdTwofish)) return KeePassOuterCipher::Twofish;
  if (same_id(id, kCipherIdChaCha20)) return KeePassOuterCipher::ChaCha20;
  OuterCipherError e;
  e.kind = OuterCipherError::Kind::InvalidOuterCipherId;
  e.id.assign(id.begin(), id.end());
  return fail(std::move(e));
}

Result<KeePassInnerStream, InnerCipherError> keepass_inner_stream_from_id(std::uint32_t id) {
  switch (id) {
    case 0: return KeePassInnerStream::None;
    case 2: return KeePassInnerStream::Salsa20;
    case 3: return KeePassInnerStream::ChaCha20;
    // 1 is refused like every other unlisted number.
    default: break;
  }
  InnerCipherError e;
  e.kind = InnerCipherError::Kind::InvalidInnerCipherId;
  e.id = id;
  return fail(std::move(e));
}

std::string format_outer_cipher_error(const OuterCipherError& error) {
  if (error.kind == OuterCipherError::Kind::InvalidOuterCipherId) {
    return "Invalid outer cipher ID: " + format_byte_list(error.id);
  }
  return format_keepass_crypto_error(error.cryptography);
}

std::string format_inner_cipher_error(const InnerCipherError& error) {
  if (error.kind == InnerCipherError::Kind::InvalidInnerCipherId) {
    return "Invalid inner cipher ID: " + std::to_string(error.id);
  }
  return format_keepass_crypto_error(error.cryptography);
}

Result<KeePassPayloadDecryptor, KeePassCryptoError> make_outer_cipher(KeePassOuterCipher cipher,
                                                                      std::span<const std::uint8_t> key,
                                                                      std::span<const std::uint8_t> iv) {
  KeePassPayloadDecryptor d;
  d.cipher_ = cipher;
  if (cipher == KeePassOuterCipher::ChaCha20) {
    // The length check happens here, so a ChaCha20 decryptor handed to the caller has its stream
    // set, which decrypt relies on when it dereferences stream_. key_ and iv_ stay empty in this
    // case.
    d.stream_ = crypto::StreamCipher::create(crypto::StreamCipherKind::ChaCha20, key, iv);
    if (!d.stream_) return fail(KeePassCryptoError::invalid_length());
    return d;
  }
  d.key_.assign(key.begin(), key.end());
  d.iv_.assign(iv.begin(), iv.end());
  return d;
}

Result<SecureBytes, KeePassCryptoError> KeePassPayloadDecryptor::decrypt(std::span<const std::uint8_t> payload) {
  if (cipher_ == KeePassOuterCipher::ChaCha20) {
    SecureBytes out(payload.begin(), payload.end());
    // Applying the stream moves it forward, so a ChaCha20 decryptor serves one payload; a second
    // call would not start from block 0 again.
    stream_->apply(out);
    return out;
  }
  const bool aes = cipher_ == KeePassOuterCipher::Aes256;
  const bool key_ok = aes ? key_.size() == 32 : (key_.size() == 16 || key_.size() == 24 || key_.size() == 32);
  if (!key_ok || iv_.size() != 16) return fail(KeePassCryptoError::invalid_length());
  // PKCS#7 adds at least one byte, so even an empty plaintext fills one block. Zero bytes or, say,
  // 17 bytes cannot be a complete ciphertext.
  if (payload.empty() || payload.size() % 16 != 0) return fail(KeePassCryptoError::invalid_padding());
  auto plain =
      crypto::cbc_decrypt_blocks(aes ? crypto::CbcCipher::Aes256 : crypto::CbcCipher::Twofish, key_, iv_, payload);
  if (!plain) return fail(KeePassCryptoError::invalid_length());
  const auto length = pkcs7_plain_length(*plain);
  if (!length) return fail(KeePassCryptoError::invalid_padding());
  // Shrinking keeps the buffer; the removed padding bytes are cleared.
  secure_wipe(plain->data() + *length, plain->size() - *length);
  plain->resize(*length);
  return std::move(*plain);
}

KeePassInnerStreamCipher make_inner_stream_cipher(KeePassInnerStream stream, std::span<const std::uint8_t> key) {
  KeePassInnerStreamCipher c;
  c.kind_ = stream;
  if (stream == KeePassInnerStream::Salsa20) {
    // Hashing yields 32 bytes whatever the length of the key, so the stream gets a key of fixed
    // size. The digest is itself the key and is wiped once the stream has been created.
    auto k = crypto::sha256(key);
    c.stream_ = crypto::StreamCipher::create(crypto::StreamCipherKind::Salsa20, k, kSalsa20Nonce);
    secure_wipe(k.data(), k.size());
  } else if (stream == KeePassInnerStream::ChaCha20) {
    auto h = crypto::sha512(key);
    // Of the 64 digest bytes, the last 20 (44 to 63) are not used.
    c.stream_ = crypto::StreamCipher::create(crypto::StreamCipherKind::ChaCha20, std::span(h).first(32),
                                             std::span(h).subspan(32, 12));
    secure_wipe(h.data(), h.size());
  }
  return c;
}

SecureBytes KeePassInnerStreamCipher::decrypt(std::span<const std::uint8_t> data) {
  SecureBytes out(data.begin(), data.end());
  decrypt_in_place(out);
  return out;
}

void KeePassInnerStreamCipher::decrypt_in_place(std::span<std::uint8_t> data) noexcept {
  // Without a stream (None) the data stays as it is. Otherwise each call uses up as much key
  // stream as it has data: after values of 5 and 10 bytes, the next one starts at offset 15, so
  // skipping a value garbles those that follow.
  if (stream_) stream_->apply(data);
}

}  // namespace tolvane::keepass
