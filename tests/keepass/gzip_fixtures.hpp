#pragma once
// Gzip streams built in memory for the decompression tests. Long runs of zeros
// are built from one compressed 1 MiB chunk: after a full flush deflate starts
// afresh at a byte boundary, so every further chunk compresses to the same
// bytes and a 1 GiB bomb costs a few milliseconds instead of seconds.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tolvane::test {

using GzBytes = std::vector<std::uint8_t>;

// Raw deflate of `input` with the given flush mode, from a fresh state.
inline GzBytes raw_deflate(std::span<const std::uint8_t> input, int flush) {
  z_stream s{};
  if (deflateInit2(&s, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  GzBytes out(deflateBound(&s, input.size()) + 64);
  s.next_in = const_cast<Bytef*>(input.data());
  s.avail_in = static_cast<uInt>(input.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, flush);
  if (rc != Z_OK && rc != Z_STREAM_END) throw std::runtime_error("deflate");
  out.erase(out.end() - static_cast<std::ptrdiff_t>(s.avail_out), out.end());
  deflateEnd(&s);
  return out;
}

inline void append_gzip_header(GzBytes& out) {
  for (int b : {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xff})
    out.push_back(static_cast<std::uint8_t>(b));
}

inline void append_le32(GzBytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One gzip member holding `data`.
inline GzBytes gzip_member(std::span<const std::uint8_t> data) {
  GzBytes out;
  append_gzip_header(out);
  const auto body = raw_deflate(data, Z_FINISH);
  out.insert(out.end(), body.begin(), body.end());
  append_le32(out, static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size()))));
  append_le32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

// The deflate body of `total` zero bytes with no final block yet, and its CRC.
struct ZeroRun {
  GzBytes body;
  std::uint32_t crc = 0;
};

inline ZeroRun zero_run(std::uint64_t total) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::vector<std::uint8_t> zeros(kChunk, 0);
  const GzBytes chunk = raw_deflate(zeros, Z_FULL_FLUSH);
  const uLong chunk_crc = crc32(0, zeros.data(), static_cast<uInt>(kChunk));
  ZeroRun run;
  uLong crc = 0;
  std::uint64_t left = total;
  for (; left >= kChunk; left -= kChunk) {
    run.body.insert(run.body.end(), chunk.begin(), chunk.end());
    crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(kChunk));
  }
  if (left != 0) {
    const auto tail = raw_deflate(std::span(zeros).first(static_cast<std::size_t>(left)), Z_FULL_FLUSH);
    run.body.insert(run.body.end(), tail.begin(), tail.end());
    crc = crc32_combine(crc, crc32(0, zeros.data(), static_cast<uInt>(left)), static_cast<z_off_t>(left));
  }
  run.crc = static_cast<std::uint32_t>(crc);
  return run;
}

// A complete gzip member of `total` zero bytes.
inline GzBytes gzip_zeros(std::uint64_t total) {
  ZeroRun run = zero_run(total);
  GzBytes out;
  append_gzip_header(out);
  out.insert(out.end(), run.body.begin(), run.body.end());
  const auto final_block = raw_deflate({}, Z_FINISH);
  out.insert(out.end(), final_block.begin(), final_block.end());
  append_le32(out, run.crc);
  append_le32(out, static_cast<std::uint32_t>(total));  // ISIZE is the length mod 2^32
  return out;
}

}  // namespace tolvane::test
