#include "support/crypto/symmetric.hpp"

#include <botan/block_cipher.h>
#include <botan/stream_cipher.h>

#include <algorithm>
#include <array>

namespace tolvane::crypto {
namespace {

constexpr std::size_t kBlock = 16;

const char* cbc_cipher_name(CbcCipher cipher) noexcept { return cipher == CbcCipher::Aes256 ? "AES-256" : "Twofish"; }

bool cbc_key_length_ok(CbcCipher cipher, std::size_t length) noexcept {
  if (cipher == CbcCipher::Aes256) return length == 32;
  return length == 16 || length == 24 || length == 32;
}

std::unique_ptr<Botan::BlockCipher> keyed_block_cipher(const char* name, ByteSpan key) {
  auto cipher = Botan::BlockCipher::create(name);
  if (!cipher || !cipher->valid_keylength(key.size())) return nullptr;
  cipher->set_key(key.data(), key.size());
  return cipher;
}

void xor_into(std::uint8_t* out, const std::uint8_t* mask, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] ^= mask[i];
}

}  // namespace

bool aes256_encrypt_rounds(ByteSpan key, std::span<std::uint8_t, 32> blocks, std::uint64_t rounds) noexcept {
  if (key.size() != 32) return false;
  try {
    auto aes = keyed_block_cipher("AES-256", key);
    if (!aes) return false;
    // Work on a local copy so a failure leaves the caller's blocks unchanged;
    // the copy is wiped below.
    alignas(16) std::array<std::uint8_t, 32> state;
    std::copy(blocks.begin(), blocks.end(), state.begin());
    // The two halves are independent chains; encrypting both in one call lets
    // the AES instructions of one block overlap with those of the other.
    for (std::uint64_t r = 0; r < rounds; ++r) aes->encrypt_n(state.data(), state.data(), 2);
    std::copy(state.begin(), state.end(), blocks.begin());
    secure_wipe(state.data(), state.size());
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<SecureBytes> cbc_decrypt_blocks(CbcCipher cipher, ByteSpan key, ByteSpan iv, ByteSpan ciphertext) {
  if (!cbc_key_length_ok(cipher, key.size()) || iv.size() != kBlock || ciphertext.size() % kBlock != 0) {
    return std::nullopt;
  }
  try {
    auto bc = keyed_block_cipher(cbc_cipher_name(cipher), key);
    if (!bc) return std::nullopt;
    SecureBytes out(ciphertext.begin(), ciphertext.end());
    const std::size_t blocks = out.size() / kBlock;
    // Decrypt all blocks in one batch (parallel on AES instructions), then
    // XOR each with the ciphertext block before it.
    bc->decrypt_n(out.data(), out.data(), blocks);
    if (blocks > 0) {
      xor_into(out.data(), iv.data(), kBlock);
      xor_into(out.data() + kBlock, ciphertext.data(), out.size() - kBlock);
    }
    return out;
  } catch (...) {
    return std::nullopt;
  }
}

struct StreamCipher::State {
  std::unique_ptr<Botan::StreamCipher> cipher;
};

StreamCipher::StreamCipher(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
StreamCipher::StreamCipher(StreamCipher&&) noexcept = default;
StreamCipher& StreamCipher::operator=(StreamCipher&&) noexcept = default;
StreamCipher::~StreamCipher() = default;  // Botan wipes its key schedule and buffer

std::optional<StreamCipher> StreamCipher::create(StreamCipherKind kind, ByteSpan key, ByteSpan nonce) {
  const bool chacha = kind == StreamCipherKind::ChaCha20;
  if (key.size() != 32 || nonce.size() != (chacha ? 12u : 8u)) return std::nullopt;
  try {
    auto state = std::make_unique<State>();
    state->cipher = Botan::StreamCipher::create(chacha ? "ChaCha(20)" : "Salsa20");
    if (!state->cipher) return std::nullopt;
    state->cipher->set_key(key.data(), key.size());
    state->cipher->set_iv(nonce.data(), nonce.size());  // block counter 0
    return StreamCipher(std::move(state));
  } catch (...) {
    return std::nullopt;
  }
}

void StreamCipher::apply(std::span<std::uint8_t> data) noexcept {
  if (data.empty()) return;
  // Keyed and sized at creation: Botan has nothing left to refuse here.
  state_->cipher->cipher1(data.data(), data.size());
}

}  // namespace tolvane::crypto
