/*
 * Tells the KeePass formats apart from the first 12 bytes of a file and words the failures. Length
 * is checked first, then the first signature, then the second, with the major number consulted
 * only where one signature covers two formats.
 */
#include "keepass/format/version.hpp"

#include "support/byte_cursor.hpp"

namespace tolvane::keepass {

Result<KeePassVersion, KeePassVersionError> probe_keepass_version(std::span<const std::uint8_t> bytes) {
  using E = KeePassVersionError::Kind;
  ByteReader r(bytes);
  std::uint32_t sig1 = 0, sig2 = 0;
  std::uint16_t minor = 0, major = 0;
  if (!r.read_u32_le(sig1) || !r.read_u32_le(sig2) || !r.read_u16_le(minor) || !r.read_u16_le(major)) {
    return fail(KeePassVersionError{E::TooShort, 0, 0, 0});
  }
  if (sig1 != kKeePassSignature1) return fail(KeePassVersionError{E::InvalidIdentifier, 0, 0, 0});
  using K = KeePassVersion::Kind;
  // These two formats are settled by the signature alone, whatever the major number is.
  if (sig2 == kKdb1Signature2) return KeePassVersion{K::Kdb1, minor};
  if (sig2 == kKdbx2Signature2) return KeePassVersion{K::Kdbx2, minor};
  if (sig2 == kKdbxSignature2 && major == 4) return KeePassVersion{K::Kdbx4, minor};
  if (sig2 == kKdbxSignature2 && major == 3) return KeePassVersion{K::Kdbx3, minor};
  // Reached by an unknown second signature as well as an unsupported major number, so the error
  // carries both.
  return fail(KeePassVersionError{E::InvalidVersion, sig2, major, minor});
}

std::string format_keepass_version_error(const KeePassVersionError& error) {
  switch (error.kind) {
    case KeePassVersionError::Kind::TooShort: return "Unexpected end of file while reading database version";
    case KeePassVersionError::Kind::InvalidIdentifier: return "Invalid KDBX identifier";
    case KeePassVersionError::Kind::InvalidVersion:
      // All parts print in decimal: signature 0xB54BFB67 with major 5 and minor 0 ends in
      // "3041655655.5.0".
      return "Invalid KDBX version: " + std::to_string(error.signature2) + "." + std::to_string(error.major) + "." +
             std::to_string(error.minor);
  }
  return {};
}

}  // namespace tolvane::keepass
