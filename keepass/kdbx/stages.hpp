#pragma once
// The stream stages of a KDBX read path. Each stage takes the bytes of the
// one before it in pieces and hands what it has checked or transformed to the
// next; a failure stays with its stage, so that the caller can report the
// failure of the earliest step once every earlier step has seen all input.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "keepass/format/ciphers.hpp"
#include "keepass/format/crypto_error.hpp"
#include "keepass/format/decompress.hpp"
#include "support/crypto/hash.hpp"
#include "support/crypto/stream_cipher.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::keepass {

using ByteSpan = std::span<const std::uint8_t>;

class ByteSink {
 public:
  virtual void write(ByteSpan piece) = 0;

 protected:
  ~ByteSink() = default;
};

// Discards everything (the input of a stage that has already failed).
class NullSink final : public ByteSink {
 public:
  void write(ByteSpan) override {}
};

// The expansion stage: gunzip or copy into one buffer of at most 64 MiB.
class ExpandStage final : public ByteSink {
 public:
  ExpandStage(LimitedExpander::Mode mode, std::size_t size_hint) : expander_(mode, size_hint) {}
  void write(ByteSpan piece) override { expander_.write(piece); }
  Result<SecureBytes, KeePassIoError> finish() { return expander_.finish(); }

 private:
  LimitedExpander expander_;
};

// The outer cipher: AES-256-CBC or Twofish-CBC (the last block held back
// until the end, then unpadded) or ChaCha20.
class DecryptStage {
 public:
  // A key or IV of the wrong length for the cipher is InvalidLength.
  static Result<DecryptStage, KeePassCryptoError> create(KeePassOuterCipher cipher, ByteSpan key, ByteSpan iv);

  // Decrypts a piece; the plaintext known so far goes to `next`, and every
  // decrypted byte, padding included, to `raw` when set.
  void write(ByteSpan piece, ByteSink& next, ByteSink* raw = nullptr);
  // The end of the ciphertext: the last plaintext, or "Padding error" when the
  // ciphertext was empty, not whole blocks, or badly padded.
  Status<KeePassCryptoError> finish(ByteSink& next);
  // Plaintext bytes handed on so far.
  std::uint64_t plain_bytes() const noexcept { return plain_; }

  DecryptStage(DecryptStage&&) noexcept = default;
  ~DecryptStage();

 private:
  DecryptStage() = default;
  void emit(ByteSpan plain, ByteSink& next);

  std::optional<crypto::CbcDecryptStream> cbc_;
  std::optional<crypto::StreamCipher> stream_;
  SecureBytes scratch_;
  std::array<std::uint8_t, 16> held_{};
  bool holding_ = false;
  std::uint64_t cipher_bytes_ = 0;
  std::uint64_t plain_ = 0;
};

// Compares the first bytes of a stream with what they must be.
class PrefixCheck final : public ByteSink {
 public:
  explicit PrefixCheck(ByteSpan expected) : expected_(expected) {}
  void write(ByteSpan piece) override;
  bool mismatch() const noexcept { return mismatch_; }

 private:
  ByteSpan expected_;
  std::size_t seen_ = 0;
  bool mismatch_ = false;
};

// The KDBX 3 hashed block stream, from byte 32 of the plaintext: blocks of
// index, SHA-256, length and data until a block of length 0. The data goes on
// as it arrives; its hash decides at the block's end.
class HashedBlockStage final : public ByteSink {
 public:
  explicit HashedBlockStage(ByteSink& next) : next_(next) {}
  void write(ByteSpan piece) override;

  struct Failure {
    bool hash_mismatch = false;  // else unexpected end
    std::uint64_t block = 0;
  };
  // The end of the plaintext: nothing, or the first failure.
  std::optional<Failure> finish() const;

 private:
  ByteSink& next_;
  std::size_t skip_ = 32;
  std::array<std::uint8_t, 40> header_{};
  std::size_t header_length_ = 0;
  std::uint32_t data_left_ = 0;
  bool in_data_ = false;
  std::optional<crypto::Sha256Stream> hash_;
  std::uint64_t block_ = 0;
  bool ended_ = false;
  std::optional<Failure> failure_;
};

}  // namespace tolvane::keepass
