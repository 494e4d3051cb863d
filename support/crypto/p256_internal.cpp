/*
 * Checks secret scalars against the group order and converts between byte arrays and libcrypto
 * numbers.
 */
#include "support/crypto/p256_internal.hpp"

namespace tolvane::crypto {

bool scalar_in_range(std::span<const std::uint8_t> d) noexcept {
  if (d.size() != kCoordinateSize) return false;
  unsigned borrow = 0;
  unsigned any = 0;
  // Subtracts n from d byte by byte, lowest first, through all 32 bytes; a final borrow means d <
  // n. For d = n - 1 the last byte gives 0x50 - 0x51, whose borrow carries to the top; d = n
  // leaves none.
  for (std::size_t i = kCoordinateSize; i-- > 0;) {
    const unsigned diff = static_cast<unsigned>(d[i]) - static_cast<unsigned>(kOrder[i]) - borrow;
    borrow = (diff >> 8) & 1U;
    any |= d[i];
  }
  return (borrow & static_cast<unsigned>(any != 0)) != 0;
}

libcrypto::Owned<BIGNUM> secret_bignum(std::span<const std::uint8_t> scalar) noexcept {
  libcrypto::Owned<BIGNUM> d(BN_secure_new());
  if (!d || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr) return nullptr;
  BN_set_flags(d.get(), BN_FLG_CONSTTIME);
  return d;
}

bool point_coordinates(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx, P256PublicKey& out) noexcept {
  libcrypto::Owned<BIGNUM> x(BN_new());
  libcrypto::Owned<BIGNUM> y(BN_new());
  // BN_bn2binpad keeps leading zeros, so a short coordinate still fills 32 bytes.
  return x && y && EC_POINT_is_at_infinity(group, point) == 0 &&
         EC_POINT_get_affine_coordinates(group, point, x.get(), y.get(), ctx) == 1 &&
         BN_bn2binpad(x.get(), out.x.data(), static_cast<int>(out.x.size())) == static_cast<int>(out.x.size()) &&
         BN_bn2binpad(y.get(), out.y.data(), static_cast<int>(out.y.size())) == static_cast<int>(out.y.size());
}

}  // namespace tolvane::crypto
