/*
 * Integer reads share one template that checks the length, assembles the value and then shrinks
 * the span, while byte runs, sub-readers and skips go through read_bytes.
 */
#include "support/byte_cursor.hpp"

namespace tolvane {

template <class T, bool BigEndian>
bool ByteReader::read_int(T& out) noexcept {
  if (bytes_.size() < sizeof(T)) return false;
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Bytes 0x12 0x34 read as 16 bits give 0x1234 big-endian (shifts 8, 0) and 0x3412
    // little-endian (shifts 0, 8).
    const std::size_t shift = BigEndian ? 8 * (sizeof(T) - 1 - i) : 8 * i;
    // Widening to T before the shift matters for 64 bits, where shifts reach 56 and would overrun
    // an int.
    value = static_cast<T>(value | static_cast<T>(static_cast<T>(bytes_[i]) << shift));
  }
  out = value;
  bytes_ = bytes_.subspan(sizeof(T));
  return true;
}

bool ByteReader::read_u8(std::uint8_t& out) noexcept { return read_int<std::uint8_t, false>(out); }
bool ByteReader::read_u16_le(std::uint16_t& out) noexcept { return read_int<std::uint16_t, false>(out); }
bool ByteReader::read_u32_le(std::uint32_t& out) noexcept { return read_int<std::uint32_t, false>(out); }
bool ByteReader::read_u64_le(std::uint64_t& out) noexcept { return read_int<std::uint64_t, false>(out); }
bool ByteReader::read_u16_be(std::uint16_t& out) noexcept { return read_int<std::uint16_t, true>(out); }
bool ByteReader::read_u32_be(std::uint32_t& out) noexcept { return read_int<std::uint32_t, true>(out); }

bool ByteReader::read_bytes(std::size_t count, std::span<const std::uint8_t>& out) noexcept {
  // Must come first: first() and subspan() are undefined past the end. A count of 0 succeeds even
  // when empty.
  if (bytes_.size() < count) return false;
  out = bytes_.first(count);
  bytes_ = bytes_.subspan(count);
  return true;
}

bool ByteReader::read_reader(std::size_t count, ByteReader& out) noexcept {
  std::span<const std::uint8_t> part;
  if (!read_bytes(count, part)) return false;
  // The sub-reader borrows the same buffer, and this reader already stands past its bytes.
  out = ByteReader(part);
  return true;
}

bool ByteReader::skip(std::size_t count) noexcept {
  std::span<const std::uint8_t> ignored;
  return read_bytes(count, ignored);
}

bool ByteReader::peek_u8(std::uint8_t& out) const noexcept {
  if (bytes_.empty()) return false;
  out = bytes_[0];
  return true;
}

}  // namespace tolvane
