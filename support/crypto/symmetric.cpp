#include "support/crypto/symmetric.hpp"

#include <botan/block_cipher.h>
#include <botan/stream_cipher.h>

#include <algorithm>
#include <array>
#include <climits>

#include "support/crypto/libcrypto.hpp"

namespace tolvane::crypto {
namespace {

using libcrypto::Owned;

constexpr std::size_t kCbcBlock = 16;

bool cbc_key_length_ok(CbcCipher cipher, std::size_t length) noexcept {
  if (cipher == CbcCipher::Aes256) return length == 32;
  return length == 16 || length == 24 || length == 32;
}

void xor_into(std::uint8_t* out, const std::uint8_t* mask, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] ^= mask[i];
}

// AES-256-CBC through libcrypto, padding left in place.
std::optional<SecureBytes> aes_cbc_decrypt(ByteSpan key, ByteSpan iv, ByteSpan ciphertext) {
  const EVP_CIPHER* cipher = libcrypto::aes256_cbc();
  if (cipher == nullptr || ciphertext.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  SecureBytes out(ciphertext.size());
  int n = 0;
  int tail = 0;
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), iv.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      (!ciphertext.empty() &&
       EVP_DecryptUpdate(ctx.get(), out.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1) ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &tail) != 1)
    return std::nullopt;
  return out;
}

// Twofish, which libcrypto lacks, through Botan.
std::optional<SecureBytes> twofish_cbc_decrypt(ByteSpan key, ByteSpan iv, ByteSpan ciphertext) {
  try {
    auto bc = Botan::BlockCipher::create("Twofish");
    if (!bc || !bc->valid_keylength(key.size())) return std::nullopt;
    bc->set_key(key.data(), key.size());
    SecureBytes out(ciphertext.begin(), ciphertext.end());
    const std::size_t blocks = out.size() / kCbcBlock;
    // Decrypt all blocks in one batch, then XOR each with the ciphertext block
    // before it.
    bc->decrypt_n(out.data(), out.data(), blocks);
    if (blocks > 0) {
      xor_into(out.data(), iv.data(), kCbcBlock);
      xor_into(out.data() + kCbcBlock, ciphertext.data(), out.size() - kCbcBlock);
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

bool aes256_encrypt_rounds(ByteSpan key, std::span<std::uint8_t, 32> blocks, std::uint64_t rounds) noexcept {
  const EVP_CIPHER* cipher = libcrypto::aes256_ecb();
  if (key.size() != 32 || cipher == nullptr) return false;
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    return false;
  // Work on a local copy so a failure leaves the caller's blocks unchanged;
  // the copy is wiped below. Both halves go through each call together, so
  // the AES instructions of one overlap with those of the other.
  alignas(16) std::array<std::uint8_t, 32> state;
  std::copy(blocks.begin(), blocks.end(), state.begin());
  // EVP_Cipher goes straight to the cipher, without the buffering of
  // EVP_EncryptUpdate that whole blocks do not need.
  bool ok = true;
  for (std::uint64_t r = 0; r < rounds && ok; ++r) {
    ok = EVP_Cipher(ctx.get(), state.data(), state.data(), static_cast<unsigned>(state.size())) > 0;
  }
  if (ok) std::copy(state.begin(), state.end(), blocks.begin());
  secure_wipe(state.data(), state.size());
  return ok;
}

std::optional<SecureBytes> cbc_decrypt_blocks(CbcCipher cipher, ByteSpan key, ByteSpan iv, ByteSpan ciphertext) {
  if (!cbc_key_length_ok(cipher, key.size()) || iv.size() != kCbcBlock || ciphertext.size() % kCbcBlock != 0) {
    return std::nullopt;
  }
  return cipher == CbcCipher::Aes256 ? aes_cbc_decrypt(key, iv, ciphertext) : twofish_cbc_decrypt(key, iv, ciphertext);
}

// ChaCha20 runs on libcrypto, Salsa20 (which libcrypto lacks) on Botan.
struct StreamCipher::State {
  Owned<EVP_CIPHER_CTX> chacha;
  std::unique_ptr<Botan::StreamCipher> salsa;
};

StreamCipher::StreamCipher(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
StreamCipher::StreamCipher(StreamCipher&&) noexcept = default;
StreamCipher& StreamCipher::operator=(StreamCipher&&) noexcept = default;
StreamCipher::~StreamCipher() = default;  // both libraries clear the key state on release

std::optional<StreamCipher> StreamCipher::create(StreamCipherKind kind, ByteSpan key, ByteSpan nonce) {
  const bool chacha = kind == StreamCipherKind::ChaCha20;
  if (key.size() != 32 || nonce.size() != (chacha ? 12u : 8u)) return std::nullopt;
  try {
    auto state = std::make_unique<State>();
    if (chacha) {
      // libcrypto's IV: the 32-bit block counter (little-endian, 0), then the nonce.
      std::array<std::uint8_t, 16> iv{};
      std::copy(nonce.begin(), nonce.end(), iv.begin() + 4);
      const EVP_CIPHER* cipher = libcrypto::chacha20();
      state->chacha.reset(EVP_CIPHER_CTX_new());
      if (cipher == nullptr || !state->chacha ||
          EVP_EncryptInit_ex2(state->chacha.get(), cipher, key.data(), iv.data(), nullptr) != 1)
        return std::nullopt;
    } else {
      state->salsa = Botan::StreamCipher::create("Salsa20");
      if (!state->salsa) return std::nullopt;
      state->salsa->set_key(key.data(), key.size());
      state->salsa->set_iv(nonce.data(), nonce.size());  // block counter 0
    }
    return StreamCipher(std::move(state));
  } catch (...) {
    return std::nullopt;
  }
}

void StreamCipher::apply(std::span<std::uint8_t> data) noexcept {
  if (data.empty()) return;
  if (state_->salsa) {
    // Keyed and sized at creation: Botan has nothing left to refuse here.
    state_->salsa->cipher1(data.data(), data.size());
    return;
  }
  // libcrypto keeps the position inside a 64-byte block between calls.
  while (!data.empty()) {
    const std::size_t step = std::min<std::size_t>(data.size(), 1u << 30);
    int n = 0;
    EVP_EncryptUpdate(state_->chacha.get(), data.data(), &n, data.data(), static_cast<int>(step));
    data = data.subspan(step);
  }
}

}  // namespace tolvane::crypto
