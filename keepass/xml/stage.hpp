#pragma once
// The XML stage: the last step of opening a KDBX 3 or 4 database. The
// document is checked against its size and structure budget on the caller's
// thread, then read and converted on a worker thread with a large stack,
// one stage at a time in the process.

#include <cstdint>
#include <functional>
#include <span>

#include "keepass/db/database.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/format/open_error.hpp"
#include "support/result.hpp"

namespace tolvane::keepass {

inline constexpr std::size_t kMaxXmlDocumentBytes = 67'108'864;
inline constexpr std::size_t kMaxXmlDepth = 256;
inline constexpr std::size_t kMaxXmlElements = 1'000'000;
inline constexpr std::size_t kMaxXmlGroups = 100'000;
inline constexpr std::size_t kMaxXmlEntries = 100'000;
inline constexpr std::size_t kMaxOpenXmlGroups = 128;
inline constexpr std::size_t kMaxOpenXmlEntries = 16;
inline constexpr std::size_t kXmlWorkerStackBytes = 16u << 20;
inline constexpr const char* kXmlWorkerThreadName = "tolvane-kdbx-xml";

// One pass over the document with the six counters of the budget; a
// document type declaration breaks the budget.
Status<KeePassXmlError> check_xml_structure_budget(std::span<const std::uint8_t> xml);

// The document (borrowed), the KDBX 4 inner-header binaries (empty for
// KDBX 3) and the inner stream, used in document order.
Result<KeePassDatabase, KeePassXmlError> parse_kdbx_xml(std::span<const std::uint8_t> xml,
                                                        std::span<const KeePassAttachmentData> header_attachments,
                                                        KeePassInnerStreamCipher& stream);

namespace testing {
// Runs at the start of every worker, for tests only (concurrency probes,
// injected faults). Not to be set while a stage runs.
void set_xml_worker_hook(std::function<void()> hook);
}  // namespace testing

}  // namespace tolvane::keepass
