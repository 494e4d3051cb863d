/*
 * Implements the push-style stages that decrypt, compare and verify a KDBX payload in pieces of
 * any size. Each stage keeps its position between calls, so piece boundaries need not line up with
 * cipher blocks, start bytes or hashed blocks. Data may travel on before its own check is
 * complete; the caller must therefore consult each stage's final state before using what came out
 * at the end.
 */
#include "keepass/kdbx/stages.hpp"

#include <algorithm>

#include "support/byte_cursor.hpp"

namespace tolvane::keepass {
namespace {
// Pieces are decrypted through a scratch buffer of at most this size.
constexpr std::size_t kPiece = std::size_t{1} << 20;
}  // namespace

Result<DecryptStage, KeePassCryptoError> DecryptStage::create(KeePassOuterCipher cipher, ByteSpan key, ByteSpan iv) {
  DecryptStage stage;
  if (cipher == KeePassOuterCipher::ChaCha20) {
    stage.stream_ = crypto::StreamCipher::create(crypto::StreamCipherKind::ChaCha20, key, iv);
    if (!stage.stream_) return fail(KeePassCryptoError::invalid_length());
  } else {
    // The master key is always 32 bytes: the one size both CBC ciphers take.
    const auto kind = cipher == KeePassOuterCipher::Aes256 ? crypto::CbcCipher::Aes256 : crypto::CbcCipher::Twofish;
    stage.cbc_ = crypto::CbcDecryptStream::create(kind, key, iv);
    if (!stage.cbc_) return fail(KeePassCryptoError::invalid_length());
  }
  return stage;
}

// The held block is a plain array and may still contain plaintext if finishing failed or was never
// reached.
DecryptStage::~DecryptStage() { secure_wipe(held_.data(), held_.size()); }

// Counts only what is passed on, so a held block is not in the total until it is released.
void DecryptStage::emit(ByteSpan plain, ByteSink& next) {
  plain_ += plain.size();
  next.write(plain);
}

void DecryptStage::write(ByteSpan piece, ByteSink& next, ByteSink* raw) {
  cipher_bytes_ += piece.size();
  while (!piece.empty()) {
    const std::size_t n = std::min(piece.size(), kPiece);
    const ByteSpan part = piece.first(n);
    piece = piece.subspan(n);
    if (stream_) {
      scratch_.assign(part.begin(), part.end());
      stream_->apply(scratch_);
      if (raw != nullptr) raw->write(scratch_);
      emit(scratch_, next);
      continue;
    }
    // Bytes left over from an earlier piece can complete an extra block: 15 waiting plus 17 new
    // ones give 32 bytes of output, more than the piece itself.
    if (scratch_.size() < n + 16) scratch_.resize(n + 16);
    const std::size_t got = cbc_->update(part, scratch_);
    if (got == 0) continue;
    const ByteSpan plain(scratch_.data(), got);
    if (raw != nullptr) raw->write(plain);
    // The last block may be padding: it waits until the next block or the end.
    if (holding_) emit(held_, next);
    // With 48 bytes decrypted, 32 go on and the last 16 are held. The previously held block had to
    // go first to keep the order.
    emit(plain.first(got - 16), next);
    std::copy(plain.end() - 16, plain.end(), held_.begin());
    holding_ = true;
  }
}

Status<KeePassCryptoError> DecryptStage::finish(ByteSink& next) {
  secure_wipe(scratch_.data(), scratch_.size());
  if (stream_) return ok_value;
  if (cipher_bytes_ == 0 || cbc_->pending() != 0 || !holding_) return fail(KeePassCryptoError::invalid_padding());
  const std::uint8_t pad = held_[15];
  // The last byte gives the padding length, and that many final bytes must all equal it. A block
  // ending in 04 04 04 04 passes and yields 12 bytes; a block of sixteen 10 hex bytes yields none.
  bool good = pad >= 1 && pad <= 16;
  for (std::size_t i = 16 - (good ? pad : 0); good && i < 16; ++i) good = held_[i] == pad;
  if (!good) return fail(KeePassCryptoError::invalid_padding());
  emit(ByteSpan(held_).first(16 - pad), next);
  secure_wipe(held_.data(), held_.size());
  holding_ = false;
  return ok_value;
}

void PrefixCheck::write(ByteSpan piece) {
  // Once all expected bytes are seen, or one piece differs, later input is ignored. With 32
  // expected bytes and pieces of 20 and 20, the second call compares just 12. A stream that ends
  // early is not a mismatch.
  if (seen_ >= expected_.size() || mismatch_) return;
  const std::size_t n = std::min(piece.size(), expected_.size() - seen_);
  mismatch_ = !crypto::constant_time_equal(piece.first(n), expected_.subspan(seen_, n));
  seen_ += n;
}

void HashedBlockStage::write(ByteSpan piece) {
  while (!piece.empty() && !ended_ && !failure_) {
    if (skip_ > 0) {
      const std::size_t n = std::min(skip_, piece.size());
      skip_ -= n;
      piece = piece.subspan(n);
      continue;
    }
    if (!in_data_) {
      const std::size_t n = std::min(header_.size() - header_length_, piece.size());
      std::copy_n(piece.begin(), n, header_.begin() + static_cast<std::ptrdiff_t>(header_length_));
      header_length_ += n;
      piece = piece.subspan(n);
      if (header_length_ < header_.size()) return;
      // In the 40-byte block header, bytes 4 to 35 are the hash and bytes 36 to 39 the length.
      ByteReader length(ByteSpan(header_).subspan(36));
      (void)length.read_u32_le(data_left_);
      if (data_left_ == 0) {
        ended_ = true;  // whatever follows is not read
        return;
      }
      in_data_ = true;
      hash_.emplace();
    }
    // Takes no more than the current block needs: with 100 bytes due and pieces of 60 and 50, the
    // second gives 40 and its last 10 start the next header.
    const std::size_t n = std::min<std::size_t>(data_left_, piece.size());
    hash_->update(piece.first(n));
    next_.write(piece.first(n));
    data_left_ -= static_cast<std::uint32_t>(n);
    piece = piece.subspan(n);
    if (data_left_ > 0) return;
    const auto digest = hash_->finish();
    hash_.reset();
    // The block's data has already gone to the next stage, so this failure must be read before
    // that stage's result is accepted.
    if (!crypto::constant_time_equal(digest, ByteSpan(header_).subspan(4, 32))) {
      failure_ = Failure{true, block_};
      return;
    }
    ++block_;
    in_data_ = false;
    header_length_ = 0;
  }
}

std::optional<HashedBlockStage::Failure> HashedBlockStage::finish() const {
  if (failure_) return failure_;
  // Plaintext that stops without a zero-length block is incomplete, even right after a good block.
  if (!ended_) return Failure{false, block_};
  return std::nullopt;
}

}  // namespace tolvane::keepass
