#pragma once
// Decryption of KDBX 3 and KDBX 4 databases into their XML document, and the
// open operation that turns a KeePass file into a KeePassDatabase.
//
// Each read path is a pipeline of stream stages over the file bytes:
//   KDBX 4: HMAC blocks -> outer cipher -> gunzip or copy -> one buffer
//   KDBX 3: outer cipher -> stream start bytes check -> hashed blocks ->
//           gunzip or copy -> one buffer
// A stage may start on its input before the stages before it have seen all
// of theirs, but its failure counts only once every earlier step has passed
// all input, so the reported failure is that of the earliest failing step.

#include <cstdint>
#include <span>
#include <vector>

#include "keepass/db/database.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/format/key.hpp"
#include "keepass/format/open_error.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::keepass {

struct Kdbx3Payload {
  KeePassDatabaseConfig config;
  KeePassInnerStreamCipher inner_stream;
  SecureBytes xml;
};

// The key is read, not consumed.
Result<Kdbx3Payload, KeePassOpenError> decrypt_kdbx3(std::span<const std::uint8_t> file, const KeePassKey& key);
Result<KeePassDatabase, KeePassOpenError> open_kdbx3(std::span<const std::uint8_t> file, const KeePassKey& key);

// The binaries of a KDBX 4 inner header, in header order.
using KeePassBinaryPool = std::vector<KeePassAttachmentData>;

struct Kdbx4InnerHeader {
  KeePassBinaryPool binaries;
  KeePassInnerStream stream = KeePassInnerStream::None;
  SecureBytes stream_key;
  std::size_t size = 0;  // bytes, the end entry included
};

struct Kdbx4Payload {
  KeePassBinaryPool binaries;
  KeePassDatabaseConfig config;
  KeePassInnerStreamCipher inner_stream;
  SecureBytes payload;  // inner header and XML document
  std::size_t xml_offset = 0;

  std::span<const std::uint8_t> xml() const { return std::span<const std::uint8_t>(payload).subspan(xml_offset); }
};

Result<Kdbx4Payload, KeePassOpenError> decrypt_kdbx4(std::span<const std::uint8_t> file, const KeePassKey& key);

// The whole-buffer forms of the KDBX 4 block stream and inner header.
Result<SecureBytes, BlockStreamError> read_hmac_block_stream(std::span<const std::uint8_t> blocks,
                                                             std::span<const std::uint8_t, 64> base_key);
Result<Kdbx4InnerHeader, Kdbx4InnerHeaderError> read_kdbx4_inner_header(std::span<const std::uint8_t> payload);

void wipe_binary_pool(KeePassBinaryPool& pool) noexcept;

// Reads the signature and opens the file by its version; the key is consumed
// and wiped on every path. A version-1 file's groups and entries get
// identifiers drawn from the context's random source and the times of records
// made at its clock reading; a KDBX file's records carry the file's own times.
Result<KeePassDatabase, KeePassOpenError> open_keepass_database(std::span<const std::uint8_t> bytes, KeePassKey key,
                                                                const ServiceContext& context);

}  // namespace tolvane::keepass
