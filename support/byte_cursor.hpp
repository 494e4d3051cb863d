#pragma once
// Bounds-checked reading and writing of binary records.
//
// ByteReader walks a borrowed byte span: every read either succeeds and
// advances, or fails and leaves the reader where it was. ByteWriter appends
// fixed-width integers and byte runs to a container it borrows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tolvane {

class ByteReader {
 public:
  ByteReader() noexcept = default;
  explicit ByteReader(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  std::size_t remaining() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  // The bytes not yet read.
  std::span<const std::uint8_t> rest() const noexcept { return bytes_; }

  [[nodiscard]] bool read_u8(std::uint8_t& out) noexcept;
  [[nodiscard]] bool read_u16_le(std::uint16_t& out) noexcept;
  [[nodiscard]] bool read_u32_le(std::uint32_t& out) noexcept;
  [[nodiscard]] bool read_u64_le(std::uint64_t& out) noexcept;
  [[nodiscard]] bool read_u16_be(std::uint16_t& out) noexcept;
  [[nodiscard]] bool read_u32_be(std::uint32_t& out) noexcept;

  // The next `count` bytes as a span into the original buffer.
  [[nodiscard]] bool read_bytes(std::size_t count, std::span<const std::uint8_t>& out) noexcept;
  // A sub-reader over the next `count` bytes.
  [[nodiscard]] bool read_reader(std::size_t count, ByteReader& out) noexcept;
  [[nodiscard]] bool skip(std::size_t count) noexcept;

  // Reads without advancing.
  [[nodiscard]] bool peek_u8(std::uint8_t& out) const noexcept;

 private:
  template <class T, bool BigEndian>
  bool read_int(T& out) noexcept;

  std::span<const std::uint8_t> bytes_;
};

// Appends to any contiguous byte container with push_back/insert (std::vector,
// SecureBytes).
template <class Container>
class ByteWriter {
 public:
  explicit ByteWriter(Container& out) noexcept : out_(out) {}

  void put_u8(std::uint8_t v) { out_.push_back(v); }
  void put_u16_le(std::uint16_t v) { put_le(v); }
  void put_u32_le(std::uint32_t v) { put_le(v); }
  void put_u16_be(std::uint16_t v) { put_be(v); }
  void put_u32_be(std::uint32_t v) { put_be(v); }
  void put_u64_be(std::uint64_t v) { put_be(v); }
  void put_bytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  std::size_t size() const noexcept { return out_.size(); }

 private:
  template <class T>
  void put_le(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  template <class T>
  void put_be(T v) {
    for (std::size_t i = sizeof(T); i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  Container& out_;
};

}  // namespace tolvane
