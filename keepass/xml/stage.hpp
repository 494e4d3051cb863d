#pragma once
// The XML stage: the last step of opening a KDBX 3 or 4 database, one stage
// at a time in the process. The document is read into its records in one
// pass on the caller's thread that also checks its size and structure
// budget, with the outcome of a budget scan before the reading; the records
// are converted into the database on a worker thread with a large stack.

#include <cstdint>
#include <functional>
#include <span>

#include "keepass/db/database.hpp"
#include "keepass/format/ciphers.hpp"
#include "keepass/format/open_error.hpp"
#include "keepass/xml/structure_budget.hpp"
#include "support/result.hpp"

namespace tolvane::keepass {

inline constexpr std::size_t kXmlWorkerStackBytes = 16u << 20;
inline constexpr const char* kXmlWorkerThreadName = "tolvane-kdbx-xml";

// The budget alone: one pass over the document with the six counters; a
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
