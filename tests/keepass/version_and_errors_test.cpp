/*
 * Checks how probe_keepass_version sorts a database by its leading bytes and how
 * format_keepass_open_error words a failure. The signature helper builds header bytes for both
 * probe tests, one of accepted headers and one of refusals. A refused probe is wrapped in
 * KeePassOpenError before it is formatted, so its text is checked at the outermost layer. The last
 * test builds its errors by hand, layer inside layer, and needs no database bytes. Each test has
 * its own table, and no row depends on another.
 */
#include <gtest/gtest.h>

#include "keepass/format/open_error.hpp"
#include "keepass/format/version.hpp"
#include "support/byte_cursor.hpp"

namespace tolvane::keepass {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes 4 + 4 + 2 + 2 = 12 little-endian bytes, just the amount the probe reads. The minor
// version goes before the major one, so a call ending in 1, 4 stands for version 4.1; swapping the
// two would quietly test another version.
Bytes signature(std::uint32_t sig1, std::uint32_t sig2, std::uint16_t minor, std::uint16_t major) {
  Bytes b;
  ByteWriter w(b);
  w.put_u32_le(sig1);
  w.put_u32_le(sig2);
  w.put_u16_le(minor);
  w.put_u16_le(major);
  return b;
}

// The signature 0xB54BFB67 is shared by two kinds, so there the major version decides: 3 gives
// Kdbx3 and 4 gives Kdbx4. The minor version is handed back as read, which is all that differs
// between the two Kdbx4 rows.
TEST(ProbeVersion, KindsAndMinorVersions) {
  using K = KeePassVersion::Kind;
  struct Case {
    Bytes bytes;
    KeePassVersion version;
  } cases[] = {
      {signature(0x9AA2D903, 0xB54BFB65, 3, 9), {K::Kdb1, 3}},  // major not looked at
      {signature(0x9AA2D903, 0xB54BFB66, 1, 0), {K::Kdbx2, 1}},
      {signature(0x9AA2D903, 0xB54BFB67, 1, 3), {K::Kdbx3, 1}},
      {signature(0x9AA2D903, 0xB54BFB67, 1, 4), {K::Kdbx4, 1}},
      {signature(0x9AA2D903, 0xB54BFB67, 0, 4), {K::Kdbx4, 0}},
  };
  // A non-const reference, because the extra byte is appended to the row itself. That makes 13
  // bytes, so a probe insisting on an exact length would fail here.
  for (auto& c : cases) {
    c.bytes.push_back(0xEE);  // only 12 bytes are read
    auto v = probe_keepass_version(c.bytes);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, c.version);
  }
}

// Two rows are too short, one has a wrong first signature, one an unknown major version and one an
// unknown second signature. The last two print the second signature in decimal, then major, then
// minor: 0x12345678 with minor 7 and major 4 reads 305419896.4.7.
TEST(ProbeVersion, RefusalsWithTheirTexts) {
  Bytes eleven = signature(0x9AA2D903, 0xB54BFB67, 1, 4);
  // Eleven bytes is the longest input that still counts as cut off; with the twelfth byte this
  // header would be accepted.
  eleven.pop_back();
  struct Case {
    Bytes bytes;
    std::string text;
  } cases[] = {
      {eleven, "Unexpected end of file while reading database version"},
      {{}, "Unexpected end of file while reading database version"},
      {Bytes(12, 0), "Invalid KDBX identifier"},
      {signature(0x9AA2D903, 0xB54BFB67, 1, 5), "Invalid KDBX version: 3041655655.5.1"},
      {signature(0x9AA2D903, 0x12345678, 7, 4), "Invalid KDBX version: 305419896.4.7"},
  };
  for (const auto& c : cases) {
    auto v = probe_keepass_version(c.bytes);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(format_keepass_open_error(KeePassOpenError::version(v.error())), c.text);
  }
}

// An inner text often passes through its wrappers unchanged: the missing $UUID goes through the
// KDF, outer header, KDBX 4 and open errors and gains no words. KdfParameters and XmlDocument do
// put a prefix before the inner text.
TEST(OpenError, DisplayTextsThroughEveryLayer) {
  // Holds the same inner error type as the lookup below, but under a kind that adds "error parsing
  // KDF config: ", so the two rows tell the paths apart.
  Kdbx4OuterHeaderError kdf_config{Kdbx4OuterHeaderError::Kind::KdfParameters,
                                   VariantDictionaryError{VariantDictionaryError::Kind::InvalidVersion, 257, 0, {}}};
  KeePassKdfError lookup;
  lookup.kind = KeePassKdfError::Kind::Lookup;
  lookup.lookup = VariantDictionaryError{VariantDictionaryError::Kind::MissingKey, 0, 0, "$UUID"};
  // The ID is printed as a list of decimal bytes, as many as it holds, so three are enough to show
  // the form.
  OuterCipherError outer;
  outer.id = {1, 2, 3};
  InnerCipherError inner;
  inner.id = 1;
  // Numbers are printed unsigned, so 0xFFFFFFF5 reads 4294967285 and not -11. An optional number
  // shows as Some(2) or None, while the expected level beside it is printed plain.
  struct Case {
    KeePassOpenError error;
    std::string text;
  } cases[] = {
      {KeePassOpenError::unsupported_version(), "Unsupported database version"},
      {KeePassOpenError::unexpected_eof(), "Unexpected end of file"},
      {KeePassOpenError::key(KeePassKeyError{KeePassKeyError::Kind::NoComponents}), "The key contains no components"},
      {KeePassOpenError::key(KeePassKeyError{KeePassKeyError::Kind::IncorrectKey}), "Incorrect key"},
      {KeePassOpenError::cryptography(KeePassCryptoError::resource_limit("Argon2 memory")),
       "Tolvane KeePass KDF resource limit exceeded: Argon2 memory"},
      {KeePassOpenError::io(KeePassIoError{KeePassIoError::Kind::InvalidData, std::string(kExpandedDataLimitMessage)}),
       "Tolvane KeePass expanded data exceeds the 64 MiB limit"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_fixed_cipher_id(1)), "Invalid fixed cipher ID: 1"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_fixed_cipher_id(0xFFFFFFF5)),
       "Invalid fixed cipher ID: 4294967285"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_field_length(3, 4, 5)),
       "Field of type 3 has invalid length 4, expected 5"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_field_length(0xFFFF, 0xFFFFFFFF, 0)),
       "Field of type 65535 has invalid length 4294967295, expected 0"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_group_level(2, 1)),
       "Invalid group level: got Some(2), expected 1"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_group_level(std::nullopt, 4)),
       "Invalid group level: got None, expected 4"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_group_id(7)), "Invalid group ID: Some(7)"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_group_id(std::nullopt)), "Invalid group ID: None"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_group_field_type(10)), "Invalid group field type: 10"},
      {KeePassOpenError::kdb1(KdbFormatError::invalid_entry_field_type(0xFFFE)), "Invalid entry field type: 65534"},
      {KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::OuterHeader, kdf_config}),
       "error parsing KDF config: Invalid variant dictionary version: 257"},
      {KeePassOpenError::kdbx4(
           Kdbx4Error{Kdbx4Error::Kind::OuterHeader, Kdbx4OuterHeaderError{Kdbx4OuterHeaderError::Kind::Kdf, lookup}}),
       "Missing key: $UUID"},
      {KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::OuterHeader,
                                          Kdbx4OuterHeaderError{Kdbx4OuterHeaderError::Kind::OuterCipher, outer}}),
       "Invalid outer cipher ID: [1, 2, 3]"},
      {KeePassOpenError::kdbx4(
           Kdbx4Error{Kdbx4Error::Kind::OuterHeader,
                      Kdbx4OuterHeaderError{Kdbx4OuterHeaderError::Kind::Incomplete, std::string("master seed")}}),
       "Outer header incomplete - missing master seed"},
      {KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::InnerHeader,
                                          Kdbx4InnerHeaderError{Kdbx4InnerHeaderError::Kind::InnerCipher, inner}}),
       "Invalid inner cipher ID: 1"},
      {KeePassOpenError::kdbx4(Kdbx4Error{Kdbx4Error::Kind::HeaderHashMismatch, std::monostate{}}),
       "Header hash mismatch - the header may be corrupted"},
      {KeePassOpenError::kdbx4(
           Kdbx4Error{Kdbx4Error::Kind::BlockStream, BlockStreamError{BlockStreamError::Kind::BlockHashMismatch, 7}}),
       "Block hash mismatch for block 7"},
      {KeePassOpenError::kdbx4(
           Kdbx4Error{Kdbx4Error::Kind::BlockStream, BlockStreamError{BlockStreamError::Kind::UnexpectedEof, 0}}),
       "unexpected end of file"},
      {KeePassOpenError::kdbx4(
           Kdbx4Error{Kdbx4Error::Kind::Xml, KeePassXmlError{KeePassXmlError::Kind::StructureBudgetExceeded, {}}}),
       "KeePass XML exceeds the safe structure budget"},
      {KeePassOpenError::kdbx3(Kdbx3Error{Kdbx3Error::Kind::BlockHashMismatch, std::uint64_t{2}}),
       "block hash mismatch at block index 2"},
      {KeePassOpenError::kdbx3(
           Kdbx3Error{Kdbx3Error::Kind::OuterHeader,
                      Kdbx3OuterHeaderError{Kdbx3OuterHeaderError::Kind::InvalidEntry, std::uint8_t{42}}}),
       "Encountered invalid outer header entry with type 42"},
      {KeePassOpenError::kdbx3(Kdbx3Error{Kdbx3Error::Kind::Xml,
                                          KeePassXmlError{KeePassXmlError::Kind::XmlDocument, "missing field `UUID`"}}),
       "Error parsing XML inside KDBX: missing field `UUID`"},
  };
  // EXPECT and not ASSERT, so one wrong text does not hide the rows after it.
  for (const auto& c : cases) EXPECT_EQ(format_keepass_open_error(c.error), c.text);
}

}  // namespace
}  // namespace tolvane::keepass
