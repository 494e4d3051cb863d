/*
 * Models a failed open as a tree of tagged errors. KeePassOpenError is the root; its payload holds
 * an error for one database version or for a shared stage such as the key, and the Kdbx3Error and
 * Kdbx4Error payloads nest further errors for headers, blocks and XML. In the variant-based types
 * kind says which alternative the payload must hold, and std::monostate stands for no data. The
 * formatters rely on that pairing, so code that builds an error must set both together.
 */
#pragma once
// KeePassOpenError, the one error that opening a KeePass database hands out,
// with the version-specific errors it carries. The Display texts are part of
// the interface: import recognises the two resource limits by substrings.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "keepass/format/ciphers.hpp"
#include "keepass/format/crypto_error.hpp"
#include "keepass/format/decompress.hpp"
#include "keepass/format/kdf.hpp"
#include "keepass/format/key.hpp"
#include "keepass/format/variant_dictionary.hpp"
#include "keepass/format/version.hpp"

namespace tolvane::keepass {

// The failure of the XML stage; `detail` is the message of the failure it
// carries (XmlDocument, Unprotect).
struct KeePassXmlError {
  enum class Kind { XmlDocument, ParserUnavailable, StructureBudgetExceeded, Unprotect };
  Kind kind = Kind::XmlDocument;
  // Left empty for ParserUnavailable and StructureBudgetExceeded, whose texts are fixed.
  std::string detail;
};
std::string format_keepass_xml_error(const KeePassXmlError& error);

// The format failure of a version-1 database. Only the fields of its kind are
// set; the others stay at their defaults.
struct KdbFormatError {
  enum class Kind {
    InvalidFieldLength,     // field_type, size, expected
    InvalidGroupLevel,      // number (the level, if any), expected (the path length)
    InvalidGroupId,         // number (the group number, if any)
    InvalidGroupFieldType,  // field_type
    InvalidEntryFieldType,  // field_type
    InvalidFixedCipherId,   // flags
  };
  Kind kind = Kind::InvalidFieldLength;
  std::uint16_t field_type = 0;
  std::uint32_t size = 0;
  // 64 bits wide because it holds either a 32-bit field length or a path length.
  std::uint64_t expected = 0;
  // Shared by the group level and the group ID; an empty value means there was no number to report
  // and prints as "None".
  std::optional<std::uint32_t> number;
  std::uint32_t flags = 0;

  // These factories fill the struct by position: kind, field_type, size, expected, number, flags.
  // Reordering the members means changing every initialiser here.
  static KdbFormatError invalid_field_length(std::uint16_t type, std::uint32_t size, std::uint32_t expected) {
    return {Kind::InvalidFieldLength, type, size, expected, std::nullopt, 0};
  }
  static KdbFormatError invalid_group_level(std::optional<std::uint16_t> level, std::uint64_t path_length) {
    // The optional 16-bit level converts to the 32-bit number: level 3 becomes 3, and an empty
    // level stays empty.
    return {Kind::InvalidGroupLevel, 0, 0, path_length, level, 0};
  }
  static KdbFormatError invalid_group_id(std::optional<std::uint32_t> number) {
    return {Kind::InvalidGroupId, 0, 0, 0, number, 0};
  }
  static KdbFormatError invalid_group_field_type(std::uint16_t type) {
    return {Kind::InvalidGroupFieldType, type, 0, 0, std::nullopt, 0};
  }
  static KdbFormatError invalid_entry_field_type(std::uint16_t type) {
    return {Kind::InvalidEntryFieldType, type, 0, 0, std::nullopt, 0};
  }
  static KdbFormatError invalid_fixed_cipher_id(std::uint32_t flags) {
    return {Kind::InvalidFixedCipherId, 0, 0, 0, std::nullopt, flags};
  }
  // Compares all fields, including those the kind does not use, so the unused ones must keep their
  // defaults for equal failures to compare equal.
  friend bool operator==(const KdbFormatError&, const KdbFormatError&) = default;
};

struct Kdbx3OuterHeaderError {
  enum class Kind { OuterCipher, InnerCipher, InvalidCompression, InvalidEntry, Missing, UnexpectedEof };
  Kind kind = Kind::UnexpectedEof;
  // The integer's type selects the alternative: std::uint32_t for InvalidCompression, std::uint8_t
  // for InvalidEntry. The string names what is missing.
  std::variant<std::monostate, OuterCipherError, InnerCipherError, std::uint32_t, std::uint8_t, std::string> payload;
};

// The default kind is Xml while the default payload is empty, so store a KeePassXmlError before
// formatting.
struct Kdbx3Error {
  enum class Kind { Xml, OuterHeader, BlockHashMismatch };
  Kind kind = Kind::Xml;
  std::variant<std::monostate, KeePassXmlError, Kdbx3OuterHeaderError, std::uint64_t> payload;
};

struct Kdbx4OuterHeaderError {
  enum class Kind {
    UnexpectedEof,
    OuterCipher,
    InvalidCompression,
    KdfParameters,
    PublicCustomData,
    Kdf,
    InvalidEntry,
    Incomplete,
  };
  Kind kind = Kind::UnexpectedEof;
  // VariantDictionaryError serves both KdfParameters and PublicCustomData, so the payload type
  // alone does not identify the kind.
  std::variant<std::monostate, OuterCipherError, std::uint32_t, VariantDictionaryError, KeePassKdfError, std::uint8_t,
               std::string>
      payload;
};

struct Kdbx4InnerHeaderError {
  enum class Kind { InnerCipher, InvalidEntry, Incomplete, UnexpectedEof };
  Kind kind = Kind::UnexpectedEof;
  std::variant<std::monostate, InnerCipherError, std::uint8_t, std::string> payload;
};

struct BlockStreamError {
  enum class Kind { BlockHashMismatch, UnexpectedEof };
  Kind kind = Kind::UnexpectedEof;
  // Used by BlockHashMismatch only.
  std::uint64_t block_index = 0;
};

struct Kdbx4Error {
  enum class Kind { Xml, OuterHeader, InnerHeader, HeaderHashMismatch, BlockStream };
  Kind kind = Kind::Xml;
  // HeaderHashMismatch has no alternative of its own and leaves the payload at std::monostate.
  std::variant<std::monostate, KeePassXmlError, Kdbx4OuterHeaderError, Kdbx4InnerHeaderError, BlockStreamError> payload;
};

struct KeePassOpenError {
  enum class Kind {
    Kdb1Format,
    Kdbx3Format,
    Kdbx4Format,
    Io,
    UnexpectedEof,
    Version,
    UnsupportedVersion,
    Key,
    Cryptography,
  };
  Kind kind = Kind::UnexpectedEof;
  std::variant<std::monostate, KdbFormatError, Kdbx3Error, Kdbx4Error, KeePassIoError, KeePassVersionError,
               KeePassKeyError, KeePassCryptoError>
      payload;

  // Building errors through these factories keeps kind and payload in step, since each one sets
  // both. The nested version 3 and 4 errors have no such helpers and are paired by the code that
  // fills them.
  static KeePassOpenError kdb1(KdbFormatError e) { return {Kind::Kdb1Format, std::move(e)}; }
  static KeePassOpenError kdbx3(Kdbx3Error e) { return {Kind::Kdbx3Format, std::move(e)}; }
  static KeePassOpenError kdbx4(Kdbx4Error e) { return {Kind::Kdbx4Format, std::move(e)}; }
  static KeePassOpenError io(KeePassIoError e) { return {Kind::Io, std::move(e)}; }
  static KeePassOpenError unexpected_eof() { return {Kind::UnexpectedEof, std::monostate{}}; }
  static KeePassOpenError version(KeePassVersionError e) { return {Kind::Version, e}; }
  static KeePassOpenError unsupported_version() { return {Kind::UnsupportedVersion, std::monostate{}}; }
  static KeePassOpenError key(KeePassKeyError e) { return {Kind::Key, e}; }
  static KeePassOpenError cryptography(KeePassCryptoError e) { return {Kind::Cryptography, e}; }
};

std::string format_kdb_error(const KdbFormatError& error);
std::string format_kdbx3_outer_header_error(const Kdbx3OuterHeaderError& error);
std::string format_kdbx3_error(const Kdbx3Error& error);
std::string format_kdbx4_outer_header_error(const Kdbx4OuterHeaderError& error);
std::string format_kdbx4_inner_header_error(const Kdbx4InnerHeaderError& error);
std::string format_block_stream_error(const BlockStreamError& error);
std::string format_kdbx4_error(const Kdbx4Error& error);
// Accepts the whole error and reaches the formatters above through its payload; they can also be
// called directly on a part.
std::string format_keepass_open_error(const KeePassOpenError& error);

}  // namespace tolvane::keepass
