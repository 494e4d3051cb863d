#include "keepass/format/decompress.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "support/byte_cursor.hpp"
#include "support/os/memory.hpp"

namespace tolvane::keepass {
namespace {

KeePassIoError overrun() { return {KeePassIoError::Kind::InvalidData, std::string(kExpandedDataLimitMessage)}; }

// zlib's message for a stream it refused, or a fixed one when it gave none.
KeePassIoError zlib_error(const z_stream& zs, int rc) {
  if (rc == Z_MEM_ERROR) return {KeePassIoError::Kind::Other, "out of memory"};
  if (zs.msg != nullptr) return {KeePassIoError::Kind::InvalidData, zs.msg};
  return {KeePassIoError::Kind::InvalidData, "corrupt gzip stream"};
}

struct Inflater {
  z_stream zs{};
  bool ready = false;
  ~Inflater() {
    if (ready) inflateEnd(&zs);
  }
};

}  // namespace

Result<SecureBytes, KeePassIoError> copy_limited(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxExpandedBytes) return fail(overrun());
  return SecureBytes(bytes.begin(), bytes.end());
}

Result<SecureBytes, KeePassIoError> gunzip_limited(std::span<const std::uint8_t> bytes) {
  // Inflate at most the limit plus one byte: reaching that many proves the
  // overrun without inflating any further.
  constexpr std::size_t kCap = kMaxExpandedBytes + 1;
  constexpr std::size_t kInputChunk = 32'768;

  Inflater inf;
  // 16 + 15: a gzip wrapper (header and CRC-32/length trailer checked), 32 KiB window.
  if (inflateInit2(&inf.zs, 16 + 15) != Z_OK) return fail(KeePassIoError{KeePassIoError::Kind::Other, "out of memory"});
  inf.ready = true;

  // The gzip trailer's length field (the size mod 2^32) sizes the first
  // reservation. It is only a hint: clamped to the cap and to what deflate can
  // expand the input to at most (1032:1), so a lying trailer cannot make a
  // small input reserve (and wipe) much memory. Growth is in steps, so only
  // memory about to be written is touched.
  constexpr std::size_t kStep = std::size_t{1} << 20;
  std::size_t hint = 64 * 1024;
  std::uint32_t isize = 0;
  if (bytes.size() >= 18 && ByteReader(bytes.last(4)).read_u32_le(isize)) {
    const std::size_t most = bytes.size() > kCap / 1032 ? kCap : bytes.size() * 1032;
    hint = std::max(hint, std::min({kCap, std::size_t{isize}, most}));
  }
  SecureBytes out;
  out.reserve(hint);
  os::advise_huge_pages(out.data(), out.capacity());
  std::size_t produced = 0;
  std::size_t consumed = 0;
  int rc = Z_OK;
  for (;;) {
    if (inf.zs.avail_in == 0 && consumed < bytes.size()) {
      const std::size_t n = std::min(kInputChunk, bytes.size() - consumed);
      inf.zs.next_in = const_cast<Bytef*>(bytes.subspan(consumed).data());
      inf.zs.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    if (produced == out.size()) {
      if (out.size() == kCap) break;  // limit plus one reached
      const std::size_t want = out.size() + std::min(kStep, kCap - out.size());
      // The allocator wipes the old buffer when a reservation moves it.
      if (want > out.capacity()) {
        out.reserve(std::min(kCap, std::max(want, out.capacity() * 2)));
        os::advise_huge_pages(out.data(), out.capacity());
      }
      out.resize(want);
    }
    const std::size_t room = out.size() - produced;
    inf.zs.next_out = out.data() + produced;
    inf.zs.avail_out = static_cast<uInt>(std::min<std::size_t>(room, std::numeric_limits<uInt>::max()));
    const uInt before = inf.zs.avail_out;
    const uInt input_before = inf.zs.avail_in;
    rc = inflate(&inf.zs, Z_NO_FLUSH);
    produced += before - inf.zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR || (rc == Z_OK && inf.zs.avail_out == before && inf.zs.avail_in == input_before)) {
      // No progress: either the output is full (grown above) or the input ran out.
      if (inf.zs.avail_out != 0 && consumed == bytes.size() && inf.zs.avail_in == 0) {
        return fail(KeePassIoError{KeePassIoError::Kind::UnexpectedEof, "unexpected end of file"});
      }
      continue;
    }
    if (rc != Z_OK) return fail(zlib_error(inf.zs, rc));
  }
  if (produced > kMaxExpandedBytes) return fail(overrun());
  out.resize(produced);
  return out;
}

}  // namespace tolvane::keepass
