#pragma once
// Shared pieces of the P-256 sources: the group order, the scalar range check
// and conversions between libcrypto values and the module's byte forms.

#include <cstdint>
#include <span>

#include "support/crypto/libcrypto.hpp"
#include "support/crypto/p256.hpp"

namespace tolvane::crypto {

inline constexpr std::size_t kCoordinateSize = 32;

// The group order n, big-endian.
inline constexpr std::uint8_t kOrder[kCoordinateSize] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// 1 <= d < n for a 32-byte big-endian value, without branching on its bytes.
bool scalar_in_range(std::span<const std::uint8_t> d) noexcept;

// A BIGNUM of a secret scalar, marked for constant-time use and cleared when
// released; empty on failure.
libcrypto::Owned<BIGNUM> secret_bignum(std::span<const std::uint8_t> scalar) noexcept;

// The affine coordinates of a point that is not at infinity.
bool point_coordinates(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx, P256PublicKey& out) noexcept;

}  // namespace tolvane::crypto
