/*
 * Seals and opens messages with AES-256-GCM through libcrypto's EVP calls. Creation keys one
 * context for encryption and one for decryption, and every later message changes only the nonce,
 * so the key schedule is computed once per direction. The allocating forms size a buffer and pass
 * it to the `_into` forms, while sealing of both kinds ends in one shared helper. Each message
 * rewrites the state of its context, so calls on one object must not overlap.
 */
#include "support/crypto/gcm.hpp"

#include <openssl/core_names.h>

#include <climits>
#include <utility>

#include "support/crypto/libcrypto.hpp"

namespace tolvane::crypto {
namespace {

using libcrypto::Owned;

// EVP update calls take lengths as int, so a larger size_t must be refused before it is cast.
bool fits_int(std::size_t n) noexcept { return n <= static_cast<std::size_t>(INT_MAX); }

// Writes the ciphertext and then the tag to `out`, which has room for both.
bool seal_to(EVP_CIPHER_CTX* ctx, ByteSpan nonce, ByteSpan associated_data, ByteSpan plaintext, std::uint8_t* out) {
  // Only the nonce's length is checked here; the caller must never repeat a nonce under the same
  // key.
  if (nonce.size() != kGcmNonceSize || !fits_int(associated_data.size()) || !fits_int(plaintext.size())) return false;
  // `n` and `tail` only satisfy the EVP signatures: GCM gives out as many bytes as it takes in, so
  // the tag's position follows from the plaintext size. For 40 bytes of plaintext the tag fills
  // out[40] to out[55].
  int n = 0;
  int tail = 0;
  // A null key keeps the key schedule and starts a new message at `nonce`.
  return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) == 1 &&
         (associated_data.empty() ||
          EVP_EncryptUpdate(ctx, nullptr, &n, associated_data.data(), static_cast<int>(associated_data.size())) == 1) &&
         (plaintext.empty() ||
          EVP_EncryptUpdate(ctx, out, &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1) &&
         EVP_EncryptFinal_ex(ctx, out + plaintext.size(), &tail) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kGcmTagSize, out + plaintext.size()) == 1;
}

}  // namespace

struct Aes256Gcm::State {
  Owned<EVP_CIPHER_CTX> encrypt;
  Owned<EVP_CIPHER_CTX> decrypt;
};

Result<Aes256Gcm, CoreError> Aes256Gcm::create(ByteSpan key) {
  const EVP_CIPHER* cipher = libcrypto::aes256_gcm();
  if (key.size() != 32 || cipher == nullptr) return fail(CoreError::crypto());
  Owned<EVP_CIPHER_CTX> enc(EVP_CIPHER_CTX_new());
  Owned<EVP_CIPHER_CTX> dec(EVP_CIPHER_CTX_new());
  // The default IV length of the GCM cipher is the 12 bytes used here.
  if (!enc || !dec || EVP_EncryptInit_ex2(enc.get(), cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(dec.get(), cipher, key.data(), nullptr, nullptr) != 1)
    return fail(CoreError::crypto());
  return Aes256Gcm(new State{std::move(enc), std::move(dec)});
}

// The moved-from object keeps a null state, which seal_into and open_into turn into a Crypto
// error.
Aes256Gcm::Aes256Gcm(Aes256Gcm&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
Aes256Gcm& Aes256Gcm::operator=(Aes256Gcm&& other) noexcept {
  // Swapping hands the previous key to `other`, which frees it when it is destroyed.
  std::swap(state_, other.state_);
  return *this;
}
Aes256Gcm::~Aes256Gcm() { delete state_; }

Result<std::vector<std::uint8_t>, CoreError> Aes256Gcm::seal(ByteSpan nonce, ByteSpan associated_data,
                                                             ByteSpan plaintext) {
  std::vector<std::uint8_t> out(plaintext.size() + kGcmTagSize);
  if (auto sealed = seal_into(nonce, associated_data, plaintext, out); !sealed) return fail(sealed.error());
  return out;
}

Status<CoreError> Aes256Gcm::seal_into(ByteSpan nonce, ByteSpan associated_data, ByteSpan plaintext,
                                       std::span<std::uint8_t> out) {
  // The exact size keeps seal_to, which has no size argument for `out`, inside the buffer.
  if (state_ == nullptr || out.size() != plaintext.size() + kGcmTagSize) return fail(CoreError::crypto());
  if (!seal_to(state_->encrypt.get(), nonce, associated_data, plaintext, out.data())) return fail(CoreError::crypto());
  return ok_value;
}

Result<SecureBytes, GcmOpenError> Aes256Gcm::open(ByteSpan nonce, ByteSpan associated_data, ByteSpan sealed) {
  if (sealed.size() < kGcmTagSize) return fail(GcmOpenError::NotAuthentic);
  // A sealed input of exactly 16 bytes gives an empty plaintext, and its tag is still checked
  // against the associated data.
  SecureBytes out(sealed.size() - kGcmTagSize);
  if (auto opened = open_into(nonce, associated_data, sealed, out); !opened) return fail(opened.error());
  return out;
}

Status<GcmOpenError> Aes256Gcm::open_into(ByteSpan nonce, ByteSpan associated_data, ByteSpan sealed,
                                          std::span<std::uint8_t> out) {
  if (sealed.size() < kGcmTagSize) return fail(GcmOpenError::NotAuthentic);
  const std::size_t length = sealed.size() - kGcmTagSize;
  // These refusals come before anything is written, so `out` is left as it was.
  if (state_ == nullptr || nonce.size() != kGcmNonceSize || !fits_int(associated_data.size()) ||
      !fits_int(sealed.size()) || out.size() != length)
    return fail(GcmOpenError::Crypto);
  EVP_CIPHER_CTX* ctx = state_->decrypt.get();
  int n = 0;
  int tail = 0;
  // Decryption writes plaintext to `out` before the tag has been compared, so each failure from
  // here on wipes the whole buffer. The expected tag has to be set before the final call.
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce.data(), nullptr) != 1 ||
      (!associated_data.empty() &&
       EVP_DecryptUpdate(ctx, nullptr, &n, associated_data.data(), static_cast<int>(associated_data.size())) != 1) ||
      (length > 0 && EVP_DecryptUpdate(ctx, out.data(), &n, sealed.data(), static_cast<int>(length)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kGcmTagSize, const_cast<std::uint8_t*>(sealed.data() + length)) !=
          1) {
    secure_wipe(out.data(), out.size());
    return fail(GcmOpenError::Crypto);
  }
  // For GCM the final call writes no bytes and only compares the tag, so a failure here means
  // NotAuthentic rather than Crypto.
  if (EVP_DecryptFinal_ex(ctx, out.data() + length, &tail) != 1) {
    secure_wipe(out.data(), out.size());
    return fail(GcmOpenError::NotAuthentic);
  }
  return ok_value;
}

Result<SecureBytes, CoreError> aes256_gcm_seal(ByteSpan key, ByteSpan nonce, ByteSpan associated_data,
                                               ByteSpan plaintext) {
  auto gcm = Aes256Gcm::create(key);
  if (!gcm) return fail(gcm.error());
  SecureBytes out(plaintext.size() + kGcmTagSize);
  // Calls the helper directly because seal() would return the bytes in an ordinary vector.
  if (!seal_to(gcm->state_->encrypt.get(), nonce, associated_data, plaintext, out.data())) {
    return fail(CoreError::crypto());
  }
  return out;
}

Result<SecureBytes, GcmOpenError> aes256_gcm_open(ByteSpan key, ByteSpan nonce, ByteSpan associated_data,
                                                  ByteSpan sealed) {
  auto gcm = Aes256Gcm::create(key);
  if (!gcm) return fail(GcmOpenError::Crypto);
  return gcm->open(nonce, associated_data, sealed);
}

}  // namespace tolvane::crypto
