#pragma once
// The conversion of the XML document's records into a KeePassDatabase: the
// attachment pool, the custom icons, the meta, and the walk over the group
// tree that unprotects protected values with the inner stream in document
// order.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keepass/db/database.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/format/open_error.hpp"
#include "keepass/xml/document.hpp"

namespace tolvane::keepass {

struct KeePassConversionError {
  enum class Kind { Base64, Decryption, Io, DuplicateEntry, DuplicateGroup };
  Kind kind = Kind::Base64;
  std::string message;  // the whole text
};

using AttachmentPool = KeyedMap<AttachmentId, KeePassAttachment>;
using CustomIconTable = KeyedMap<UuidBytes, KeePassCustomIcon>;

// What the walk writes to besides the records themselves.
struct ConversionContext {
  KeePassDatabase& db;
  AttachmentPool& pool;
  const CustomIconTable& icons;
  KeePassInnerStreamCipher& stream;
};

// Fills the group (already in the database) and everything below it.
Status<KeePassConversionError> convert_xml_group(XmlGroup&& xml, GroupMut group, ConversionContext& context);
// Fills one version of an entry and, recursively, its history versions.
// `version` names the version whose attachments it owns.
Status<KeePassConversionError> convert_xml_entry(XmlEntry&& xml, KeePassEntry& record, const EntryVersion& version,
                                                 ConversionContext& context);

// One binary of the Meta pool: base64, then the inner stream when protected,
// then gunzip when compressed.
Result<KeePassAttachmentData, KeePassConversionError> decode_pool_binary(XmlPoolBinary& binary,
                                                                         KeePassInnerStreamCipher& stream);

// "a; b,c" gives a, b, c: cut at ",", ";" and tab, each piece trimmed, empty
// pieces kept.
std::vector<SecureString> split_keepass_tags(std::string_view text);

// The Meta record (its Binaries and CustomIcons already taken out).
KeePassMeta convert_kdbx_meta(XmlMeta&& meta);

// The whole conversion: document, pool (header attachments first), icons,
// meta, deleted objects, tree, icon users.
Result<KeePassDatabase, KeePassXmlError> convert_kdbx_xml(std::span<const std::uint8_t> xml,
                                                          std::span<const KeePassAttachmentData> header_attachments,
                                                          KeePassInnerStreamCipher& stream);
// The same from the document's records, read already.
Result<KeePassDatabase, KeePassXmlError> convert_kdbx_document(
    KeePassFile&& file, std::span<const KeePassAttachmentData> header_attachments, KeePassInnerStreamCipher& stream);

}  // namespace tolvane::keepass
