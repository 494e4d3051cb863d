/*
 * Copies the fixed-size start of a KDB file into a struct, field by field, without judging the
 * values.
 */
#include "keepass/kdb/header.hpp"

#include <algorithm>

#include "support/byte_cursor.hpp"

namespace tolvane::keepass {
namespace {

// Takes N from the array's type, so the destination's size decides how far the reader advances.
template <std::size_t N>
bool read_array(ByteReader& r, std::array<std::uint8_t, N>& out) {
  std::span<const std::uint8_t> bytes;
  if (!r.read_bytes(N, bytes)) return false;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

}  // namespace

std::optional<KdbHeader> read_kdb_header(std::span<const std::uint8_t> file) {
  if (file.size() < kKdbHeaderSize) return std::nullopt;
  // The order of the reads below is the file layout, and their sizes must add up to
  // kKdbHeaderSize: seven 32-bit numbers, two 16-byte arrays and two 32-byte arrays make 124.
  ByteReader r(file.first(kKdbHeaderSize));
  KdbHeader h;
  // The size was checked above, so every read succeeds.
  const bool read = r.read_u32_le(h.signature1) && r.read_u32_le(h.signature2) && r.read_u32_le(h.flags) &&
                    r.read_u32_le(h.version) && read_array(r, h.master_seed) && read_array(r, h.encryption_iv) &&
                    r.read_u32_le(h.group_count) && r.read_u32_le(h.entry_count) && read_array(r, h.content_hash) &&
                    read_array(r, h.transform_seed) && r.read_u32_le(h.transform_rounds);
  if (!read) return std::nullopt;
  return h;
}

}  // namespace tolvane::keepass
