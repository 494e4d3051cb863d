/*
 * Decrypts CBC ciphertext that arrives in pieces of any length, leaving the padding in the output.
 * create() checks key and IV lengths and keys one of two engines inside State; update() then feeds
 * that engine in stream order, since each block's plaintext depends on the ciphertext block before
 * it. The AES path leaves buffering and chaining to libcrypto, while the Twofish path does both by
 * hand.
 */
#include "support/crypto/stream_cipher.hpp"

#include <botan/block_cipher.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>

namespace tolvane::crypto {
namespace {

constexpr std::size_t kBlock = 16;

// Fetched once per process; the cipher object is shared by all contexts.
const EVP_CIPHER* aes256_cbc() {
  // Initialized once, even with concurrent callers. A failed fetch is remembered too, so create()
  // then refuses AES for the life of the process.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

}  // namespace

// After a successful create() exactly one of `evp` and `twofish` is set, and update() picks its
// path by `evp`.
struct CbcDecryptStream::State {
  // AES through libcrypto; Twofish (which libcrypto lacks) through Botan.
  EVP_CIPHER_CTX* evp = nullptr;
  std::unique_ptr<Botan::BlockCipher> twofish;
  std::array<std::uint8_t, kBlock> previous{};  // Twofish: the last ciphertext block
  std::array<std::uint8_t, kBlock> partial{};   // Twofish: an incomplete block
  std::size_t partial_length = 0;
  std::size_t total = 0;

  ~State() {
    if (evp != nullptr) EVP_CIPHER_CTX_free(evp);  // clears the key schedule
    secure_wipe(previous.data(), previous.size());
    secure_wipe(partial.data(), partial.size());
  }

  // Twofish-CBC of whole blocks from `in` to `out` (distinct buffers).
  void twofish_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) {
    // `blocks` must be at least 1, or the index of the last block below wraps around. The buffers
    // must differ because the XOR still reads the ciphertext after `out` is written.
    twofish->decrypt_n(in, out, blocks);
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint8_t* chain = b == 0 ? previous.data() : in + (b - 1) * kBlock;
      for (std::size_t i = 0; i < kBlock; ++i) out[b * kBlock + i] ^= chain[i];
    }
    std::copy_n(in + (blocks - 1) * kBlock, kBlock, previous.begin());
  }
};

CbcDecryptStream::CbcDecryptStream(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
// Defined here, where State is complete, as unique_ptr needs for deletion. A moved-from stream has
// no state, so update() and pending() must not be called on it.
CbcDecryptStream::CbcDecryptStream(CbcDecryptStream&&) noexcept = default;
CbcDecryptStream& CbcDecryptStream::operator=(CbcDecryptStream&&) noexcept = default;
CbcDecryptStream::~CbcDecryptStream() = default;

std::optional<CbcDecryptStream> CbcDecryptStream::create(CbcCipher cipher, ByteSpan key, ByteSpan iv) {
  if (iv.size() != kBlock) return std::nullopt;
  auto state = std::make_unique<State>();
  if (cipher == CbcCipher::Aes256) {
    if (key.size() != 32 || aes256_cbc() == nullptr) return std::nullopt;
    state->evp = EVP_CIPHER_CTX_new();
    // With padding on, libcrypto would hold back the last block for a final call, which this class
    // never makes.
    if (state->evp == nullptr || EVP_DecryptInit_ex2(state->evp, aes256_cbc(), key.data(), iv.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(state->evp, 0) != 1) {
      return std::nullopt;
    }
  } else {
    if (key.size() != 16 && key.size() != 24 && key.size() != 32) return std::nullopt;
    state->twofish = Botan::BlockCipher::create("Twofish");
    if (!state->twofish) return std::nullopt;
    state->twofish->set_key(key.data(), key.size());
    // The IV acts as the ciphertext block before the first.
    std::copy(iv.begin(), iv.end(), state->previous.begin());
  }
  return CbcDecryptStream(std::move(state));
}

std::size_t CbcDecryptStream::update(ByteSpan piece, std::span<std::uint8_t> out) noexcept {
  State& s = *state_;
  s.total += piece.size();
  std::size_t written = 0;
  if (s.evp != nullptr) {
    // libcrypto keeps an incomplete block itself; it takes at most INT_MAX per call.
    constexpr std::size_t kMost = std::size_t{1} << 30;
    while (!piece.empty()) {
      // 2^30 fits an int, so the cast below loses nothing.
      const std::size_t n = std::min(piece.size(), kMost);
      int produced = 0;
      if (EVP_DecryptUpdate(s.evp, out.data() + written, &produced, piece.data(), static_cast<int>(n)) != 1) break;
      written += static_cast<std::size_t>(produced);
      piece = piece.subspan(n);
    }
    return written;
  }
  while (!piece.empty()) {
    // With 5 bytes waiting, a 40-byte piece gives 11 to finish that block, 16 are decrypted
    // directly and 13 wait: 32 bytes written.
    if (s.partial_length > 0 || piece.size() < kBlock) {
      const std::size_t take = std::min(kBlock - s.partial_length, piece.size());
      std::copy_n(piece.begin(), take, s.partial.begin() + static_cast<std::ptrdiff_t>(s.partial_length));
      s.partial_length += take;
      piece = piece.subspan(take);
      if (s.partial_length == kBlock) {
        s.twofish_blocks(s.partial.data(), out.data() + written, 1);
        written += kBlock;
        s.partial_length = 0;
      }
      continue;
    }
    const std::size_t blocks = piece.size() / kBlock;
    s.twofish_blocks(piece.data(), out.data() + written, blocks);
    written += blocks * kBlock;
    piece = piece.subspan(blocks * kBlock);
  }
  return written;
}

// Counted from the total input, so it serves both engines: 45 bytes leave 13.
std::size_t CbcDecryptStream::pending() const noexcept { return state_->total % kBlock; }

}  // namespace tolvane::crypto
