#include "keepass/format/decompress.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "support/byte_cursor.hpp"
#include "support/os/memory.hpp"

namespace tolvane::keepass {
namespace {

// At most the limit plus one byte is ever produced: reaching that many proves
// the overrun without expanding any further.
constexpr std::size_t kCap = kMaxExpandedBytes + 1;
// Room is made in steps of the size produced so far, within these bounds.
constexpr std::size_t kFirstStep = 4096;
constexpr std::size_t kStep = std::size_t{1} << 20;

KeePassIoError overrun() { return {KeePassIoError::Kind::InvalidData, std::string(kExpandedDataLimitMessage)}; }

// zlib's message for a stream it refused, or a fixed one when it gave none.
KeePassIoError zlib_error(const z_stream& zs, int rc) {
  if (rc == Z_MEM_ERROR) return {KeePassIoError::Kind::Other, "out of memory"};
  if (zs.msg != nullptr) return {KeePassIoError::Kind::InvalidData, zs.msg};
  return {KeePassIoError::Kind::InvalidData, "corrupt gzip stream"};
}

}  // namespace

struct LimitedExpander::Zlib {
  z_stream zs{};
};

LimitedExpander::LimitedExpander(Mode mode, std::size_t size_hint) : mode_(mode) {
  if (mode_ == Mode::Gunzip) {
    zlib_ = new Zlib;
    // 16 + 15: a gzip wrapper (header and CRC-32/length trailer checked), 32 KiB window.
    if (inflateInit2(&zlib_->zs, 16 + 15) != Z_OK) {
      delete zlib_;
      zlib_ = nullptr;
      failure_ = KeePassIoError{KeePassIoError::Kind::Other, "out of memory"};
      return;
    }
  }
  out_.reserve(std::min(kCap, std::max(size_hint, kFirstStep)));
  os::advise_huge_pages(out_.data(), out_.capacity());
}

LimitedExpander::~LimitedExpander() {
  if (zlib_ != nullptr) {
    inflateEnd(&zlib_->zs);
    delete zlib_;
  }
}

// Makes room after the produced bytes, as much again as was produced (within
// the step bounds), so that zeroing follows the output instead of running ahead
// of it; the capacity, reserved from the input's size, grows only when the
// output outruns it. The allocator wipes the old buffer when it moves.
void LimitedExpander::grow() {
  const std::size_t step = std::clamp(out_.size(), kFirstStep, kStep);
  const std::size_t want = out_.size() + std::min(step, kCap - out_.size());
  if (want > out_.capacity()) {
    out_.reserve(std::min(kCap, std::max(want, out_.capacity() * 2)));
    os::advise_huge_pages(out_.data(), out_.capacity());
  }
  out_.resize(want);
}

void LimitedExpander::write(std::span<const std::uint8_t> piece) {
  if (failure_ || ended_ || piece.empty()) return;
  if (mode_ == Mode::Copy) {
    if (piece.size() > kMaxExpandedBytes - produced_) {
      failure_ = overrun();
      return;
    }
    if (produced_ + piece.size() > out_.capacity()) {
      out_.reserve(std::min(kMaxExpandedBytes, std::max(produced_ + piece.size(), out_.capacity() * 2)));
    }
    out_.insert(out_.end(), piece.begin(), piece.end());
    produced_ += piece.size();
    return;
  }
  inflate_piece(piece);
}

void LimitedExpander::inflate_piece(std::span<const std::uint8_t> piece) {
  z_stream& zs = zlib_->zs;
  // zlib takes at most 4 GiB per call.
  while (!piece.empty() && !failure_ && !ended_) {
    const std::size_t n = std::min<std::size_t>(piece.size(), std::numeric_limits<uInt>::max());
    zs.next_in = const_cast<Bytef*>(piece.data());
    zs.avail_in = static_cast<uInt>(n);
    piece = piece.subspan(n);
    while (zs.avail_in > 0) {
      if (produced_ == out_.size()) {
        if (out_.size() == kCap) {
          failure_ = overrun();
          return;
        }
        grow();
      }
      const std::size_t room = out_.size() - produced_;
      zs.next_out = out_.data() + produced_;
      zs.avail_out = static_cast<uInt>(std::min<std::size_t>(room, std::numeric_limits<uInt>::max()));
      const uInt before = zs.avail_out;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      produced_ += before - zs.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return;
      }
      if (rc == Z_BUF_ERROR) continue;  // the output was full: grown above
      if (rc != Z_OK) {
        failure_ = zlib_error(zs, rc);
        return;
      }
    }
    // All input taken; zlib may still hold output for a full buffer.
    while (!ended_ && produced_ == out_.size()) {
      if (out_.size() == kCap) {
        failure_ = overrun();
        return;
      }
      grow();
      zs.next_out = out_.data() + produced_;
      zs.avail_out =
          static_cast<uInt>(std::min<std::size_t>(out_.size() - produced_, std::numeric_limits<uInt>::max()));
      const uInt before = zs.avail_out;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      produced_ += before - zs.avail_out;
      if (rc == Z_STREAM_END) ended_ = true;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) failure_ = zlib_error(zs, rc);
      if (rc == Z_BUF_ERROR || before == zs.avail_out) break;
    }
  }
}

Result<SecureBytes, KeePassIoError> LimitedExpander::finish() {
  if (failure_) return fail(std::move(*failure_));
  if (mode_ == Mode::Gunzip && !ended_) {
    return fail(KeePassIoError{KeePassIoError::Kind::UnexpectedEof, "unexpected end of file"});
  }
  if (produced_ > kMaxExpandedBytes) return fail(overrun());
  out_.resize(produced_);
  return std::move(out_);
}

Result<SecureBytes, KeePassIoError> copy_limited(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxExpandedBytes) return fail(overrun());
  return SecureBytes(bytes.begin(), bytes.end());
}

Result<SecureBytes, KeePassIoError> gunzip_limited(std::span<const std::uint8_t> bytes) {
  // The gzip trailer's length field (the size mod 2^32) sizes the first
  // reservation, or else the input's own size. It is only a hint: clamped to
  // the cap and to what deflate can expand the input to at most (1032:1), so a
  // lying trailer cannot make a small input reserve (and wipe) much memory.
  std::size_t hint = bytes.size();
  std::uint32_t isize = 0;
  if (bytes.size() >= 18 && ByteReader(bytes.last(4)).read_u32_le(isize)) {
    const std::size_t most = bytes.size() > kCap / 1032 ? kCap : bytes.size() * 1032;
    hint = std::max(hint, std::min({kCap, std::size_t{isize}, most}));
  }
  LimitedExpander expander(LimitedExpander::Mode::Gunzip, hint);
  expander.write(bytes);
  return expander.finish();
}

}  // namespace tolvane::keepass
