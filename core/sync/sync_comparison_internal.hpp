#pragma once
// What the comparison's and the merge's sources share beside their headers:
// one file's attachments indexed by id, the attachment owners of a record map
// whose document was already assembled and validated (the comparison opens
// each copy once and does not assemble it a second time), and a record's
// payload looked up by id.

#include <span>
#include <string_view>
#include <vector>

#include "core/sync/sync_comparison.hpp"

namespace tolvane::core::detail {

// One file's attachments in ascending attachmentId order, by reference.
class AttachmentIndex {
 public:
  explicit AttachmentIndex(std::span<const AttachmentV3> attachments);
  // The first attachment with this id, or nullptr.
  const AttachmentV3* find(std::string_view attachment_id) const noexcept;

 private:
  std::vector<const AttachmentV3*> sorted_;
};

// collect_attachment_owners without its assembly: `records` must be a map
// whose document assembled and validated.
Result<AttachmentOwners, CoreError> collect_validated_attachment_owners(const RecordMap& records,
                                                                        const AttachmentIndex& attachments);

// The payload of the record with this id, or nullptr.
const RecordPayloadV3* find_payload(const RecordMap& records, std::string_view record_id);

}  // namespace tolvane::core::detail
