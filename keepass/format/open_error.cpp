/*
 * Turns an error from opening a database into its message text. format_keepass_open_error is the
 * outermost step: it switches on the kind, takes the matching alternative out of the payload and
 * hands it to the formatter for that part, which may do the same one level further down. Outer
 * levels mostly return the inner text unchanged, so the innermost formatter decides the wording.
 * Kind and payload must agree, because the kind alone decides which alternative is read.
 */
#include "keepass/format/open_error.hpp"

namespace tolvane::keepass {
namespace {

// Reads the payload by type. std::get throws std::bad_variant_access when the variant holds
// another alternative, so an error whose kind and payload disagree ends in an exception, not in a
// wrong message.
template <class T, class V>
const T& get(const V& v) {
  return std::get<T>(v);
}

}  // namespace

// Only XmlDocument and Unprotect append the detail; for the other two kinds it is ignored.
std::string format_keepass_xml_error(const KeePassXmlError& error) {
  switch (error.kind) {
    case KeePassXmlError::Kind::XmlDocument: return "Error parsing XML inside KDBX: " + error.detail;
    case KeePassXmlError::Kind::ParserUnavailable: return "KeePass XML parser is unavailable";
    case KeePassXmlError::Kind::StructureBudgetExceeded: return "KeePass XML exceeds the safe structure budget";
    case KeePassXmlError::Kind::Unprotect: return "Error unprotecting entry: " + error.detail;
  }
  // Reached only when kind holds a value outside the enumeration. The switch has no default label,
  // so compilers that check enum switches can warn when a new kind is left out here.
  return {};
}

namespace {
// "Some(7)" or "None".
std::string format_optional_number(const std::optional<std::uint32_t>& n) {
  return n ? "Some(" + std::to_string(*n) + ")" : "None";
}
}  // namespace

// Reads only the fields that belong to the kind, so stale values in the others would not show.
std::string format_kdb_error(const KdbFormatError& e) {
  using K = KdbFormatError::Kind;
  switch (e.kind) {
    case K::InvalidFieldLength:
      // With field_type 1, size 2 and expected 4 this gives "Field of type 1 has invalid length 2,
      // expected 4".
      return "Field of type " + std::to_string(e.field_type) + " has invalid length " + std::to_string(e.size) +
             ", expected " + std::to_string(e.expected);
    case K::InvalidGroupLevel:
      // An absent level stays visible: no number and a path length of 2 give "got None, expected
      // 2", while level 3 gives "got Some(3), expected 2".
      return "Invalid group level: got " + format_optional_number(e.number) + ", expected " +
             std::to_string(e.expected);
    case K::InvalidGroupId: return "Invalid group ID: " + format_optional_number(e.number);
    case K::InvalidGroupFieldType: return "Invalid group field type: " + std::to_string(e.field_type);
    case K::InvalidEntryFieldType: return "Invalid entry field type: " + std::to_string(e.field_type);
    case K::InvalidFixedCipherId: return "Invalid fixed cipher ID: " + std::to_string(e.flags);
  }
  return {};
}

// The stored integer type must fit the kind: the compression number is read as 32 bits, the entry
// type as 8 bits.
std::string format_kdbx3_outer_header_error(const Kdbx3OuterHeaderError& e) {
  using K = Kdbx3OuterHeaderError::Kind;
  switch (e.kind) {
    case K::OuterCipher: return format_outer_cipher_error(get<OuterCipherError>(e.payload));
    case K::InnerCipher: return format_inner_cipher_error(get<InnerCipherError>(e.payload));
    case K::InvalidCompression:
      return "Invalid compression algorithm: " + std::to_string(get<std::uint32_t>(e.payload));
    case K::InvalidEntry:
      // std::to_string promotes the 8-bit value to int, so 200 prints as "200" and not as a
      // character.
      return "Encountered invalid outer header entry with type " + std::to_string(get<std::uint8_t>(e.payload));
    case K::Missing: return "Outer header is missing " + get<std::string>(e.payload);
    case K::UnexpectedEof: return "Unexpected end of file while reading outer header";
  }
  return {};
}

std::string format_kdbx3_error(const Kdbx3Error& e) {
  switch (e.kind) {
    case Kdbx3Error::Kind::Xml: return format_keepass_xml_error(get<KeePassXmlError>(e.payload));
    case Kdbx3Error::Kind::OuterHeader: return format_kdbx3_outer_header_error(get<Kdbx3OuterHeaderError>(e.payload));
    case Kdbx3Error::Kind::BlockHashMismatch:
      // Version 3 and version 4 word this failure differently: index 3 reads "block hash mismatch
      // at block index 3" here and "Block hash mismatch for block 3" in format_block_stream_error.
      // A text match has to allow for both.
      return "block hash mismatch at block index " + std::to_string(get<std::uint64_t>(e.payload));
  }
  return {};
}

std::string format_kdbx4_outer_header_error(const Kdbx4OuterHeaderError& e) {
  using K = Kdbx4OuterHeaderError::Kind;
  switch (e.kind) {
    case K::UnexpectedEof: return "Unexpected end of file while parsing outer header";
    case K::OuterCipher: return format_outer_cipher_error(get<OuterCipherError>(e.payload));
    case K::InvalidCompression:
      return "Invalid compression algorithm: " + std::to_string(get<std::uint32_t>(e.payload));
    case K::KdfParameters:
      // KdfParameters and PublicCustomData carry the same payload type, so the prefix is all that
      // tells the reader which dictionary failed.
      return "error parsing KDF config: " + format_variant_dictionary_error(get<VariantDictionaryError>(e.payload));
    case K::PublicCustomData:
      return "error parsing public custom data: " +
             format_variant_dictionary_error(get<VariantDictionaryError>(e.payload));
    case K::Kdf: return format_keepass_kdf_error(get<KeePassKdfError>(e.payload));
    case K::InvalidEntry: return "Invalid outer header entry: " + std::to_string(get<std::uint8_t>(e.payload));
    case K::Incomplete: return "Outer header incomplete - missing " + get<std::string>(e.payload);
  }
  return {};
}

std::string format_kdbx4_inner_header_error(const Kdbx4InnerHeaderError& e) {
  using K = Kdbx4InnerHeaderError::Kind;
  switch (e.kind) {
    case K::InnerCipher: return format_inner_cipher_error(get<InnerCipherError>(e.payload));
    case K::InvalidEntry: return "Invalid inner header entry: " + std::to_string(get<std::uint8_t>(e.payload));
    case K::Incomplete: return "Inner header incomplete - missing " + get<std::string>(e.payload);
    case K::UnexpectedEof: return "Unexpected end of file while parsing inner header";
  }
  return {};
}

// block_index has meaning only for a hash mismatch; the other kind ignores it. The end-of-file
// text starts in lower case, unlike those of the headers.
std::string format_block_stream_error(const BlockStreamError& e) {
  if (e.kind == BlockStreamError::Kind::BlockHashMismatch) {
    return "Block hash mismatch for block " + std::to_string(e.block_index);
  }
  return "unexpected end of file";
}

std::string format_kdbx4_error(const Kdbx4Error& e) {
  switch (e.kind) {
    case Kdbx4Error::Kind::Xml: return format_keepass_xml_error(get<KeePassXmlError>(e.payload));
    case Kdbx4Error::Kind::OuterHeader: return format_kdbx4_outer_header_error(get<Kdbx4OuterHeaderError>(e.payload));
    case Kdbx4Error::Kind::InnerHeader: return format_kdbx4_inner_header_error(get<Kdbx4InnerHeaderError>(e.payload));
    // This kind reads no payload, so an empty one is enough.
    case Kdbx4Error::Kind::HeaderHashMismatch: return "Header hash mismatch - the header may be corrupted";
    case Kdbx4Error::Kind::BlockStream: return format_block_stream_error(get<BlockStreamError>(e.payload));
  }
  return {};
}

std::string format_keepass_open_error(const KeePassOpenError& e) {
  using K = KeePassOpenError::Kind;
  switch (e.kind) {
    case K::Kdb1Format: return format_kdb_error(get<KdbFormatError>(e.payload));
    case K::Kdbx3Format: return format_kdbx3_error(get<Kdbx3Error>(e.payload));
    case K::Kdbx4Format: return format_kdbx4_error(get<Kdbx4Error>(e.payload));
    // The reader's own message is passed on without a prefix.
    case K::Io: return get<KeePassIoError>(e.payload).message;
    case K::UnexpectedEof: return "Unexpected end of file";
    case K::Version: return format_keepass_version_error(get<KeePassVersionError>(e.payload));
    case K::UnsupportedVersion: return "Unsupported database version";
    case K::Key: return format_keepass_key_error(get<KeePassKeyError>(e.payload));
    case K::Cryptography: return format_keepass_crypto_error(get<KeePassCryptoError>(e.payload));
  }
  return {};
}

}  // namespace tolvane::keepass
