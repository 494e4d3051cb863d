#pragma once
// Turning the session's document into the session's vault file before the
// file leaves the library: the session's device registered (granted the root
// key when new), the header's updatedAt carried forward, the document
// resealed into records, unreferenced attachments dropped, a new manifest.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/document/document_changes.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "support/random_source.hpp"
#include "support/reopening_bound.hpp"

namespace tolvane::core {

// A rebuilt file staged beside the session's vault: the document (validated
// by the caller) resealed, a new device's grant at its sorted place in the
// registry, the resealed records and the attachments still referenced moved
// out of the file. A caller may add newly sealed attachments, then applies
// the stage: the vault's file and record map become exactly what a save
// would install and hand out (for the attachments' stage, the records they
// need, the others left to the save), while the parts they replaced wait in
// the stage. An applied
// stage is kept (the save installed) or given back; a stage that is not kept
// gives every part back when it is released (payloads swapped back, new
// grant removed, records and attachments moved back), leaving the vault byte
// for byte as it was. Nothing is copied: stored revisions and attachments are
// moved.
class FileRebuildStage {
 public:
  FileRebuildStage(FileRebuildStage&& other) noexcept;
  FileRebuildStage& operator=(FileRebuildStage&&) = delete;
  FileRebuildStage(const FileRebuildStage&) = delete;
  FileRebuildStage& operator=(const FileRebuildStage&) = delete;
  ~FileRebuildStage();

  // The staged record list (the document's records as they will be installed).
  std::span<const RecordRevisionV3> records() const noexcept { return records_; }
  // Adds an attachment sealed for this vault, before the stage is applied;
  // the applied list is then sorted by attachmentId (stable).
  void add_attachment(AttachmentV3 attachment);

 private:
  friend Result<FileRebuildStage, CoreError> stage_file_rebuild(UnlockedVaultV3&, const TolvaneVaultPlaintext&,
                                                                DocumentChanges&, RandomSource&);
  friend Result<std::optional<FileRebuildStage>, CoreError> stage_unsaved_edits(UnlockedVaultV3&,
                                                                                const TolvaneVaultPlaintext&,
                                                                                DocumentChanges&, RandomSource&);
  friend Result<FileRebuildStage, CoreError> stage_attachment_owners(UnlockedVaultV3&, const TolvaneVaultPlaintext&,
                                                                     DocumentChanges&,
                                                                     std::span<const std::string_view>, RandomSource&);
  friend Status<CoreError> apply_file_rebuild(FileRebuildStage&, ReopeningBound, RandomSource&);
  friend void keep_file_rebuild(FileRebuildStage&) noexcept;
  FileRebuildStage(UnlockedVaultV3& vault, DocumentChanges* cleared, ResealedRecords resealed);
  // The stage of the rebuild of a validated document, whose reseal compares
  // what `compared` names with the records; `cleared` is the count a kept
  // stage clears, none when the reseal left changes unsealed. With
  // `only_edits`, none when the reseal seals nothing, found before any grant
  // is drawn.
  static Result<std::optional<FileRebuildStage>, CoreError> build(UnlockedVaultV3& vault,
                                                                  const TolvaneVaultPlaintext& document,
                                                                  const DocumentChanges& compared,
                                                                  DocumentChanges* cleared, RandomSource& random,
                                                                  bool only_edits);
  // Applying: the new payloads into the map, the ones they replace kept;
  // giving back: those put back, the inserted ones erased.
  void put_payloads();
  void take_payloads_back() noexcept;
  // The applied attachments back where they came from (kept or added).
  void take_attachments_back(std::vector<AttachmentV3>& applied) noexcept;
  void give_back() noexcept;

  UnlockedVaultV3* vault_;
  DocumentChanges* cleared_;  // the count the records hold all of once kept, or none
  bool staged_ = true;        // false once kept or given back (or moved from)
  bool applied_ = false;      // the staged parts are in the vault, the replaced ones here
  std::optional<std::size_t> grant_position_;
  ResealedRecords resealed_;
  std::vector<bool> inserted_;  // applied: which new payloads had no record in the map before
  std::vector<RecordRevisionV3> records_;
  std::vector<bool> moved_;         // which positions of the file's list were moved to kept_
  std::vector<AttachmentV3> kept_;  // the file's attachments still referenced, in file order
  std::vector<AttachmentV3> added_;
  // Applied: the file's list as it was, holes where attachments were moved
  // out, and where each applied attachment came from (added or kept, index).
  std::vector<AttachmentV3> replaced_attachments_;
  std::vector<std::pair<bool, std::size_t>> attachment_origin_;
  SecureString updated_at_;
  std::optional<ManifestV3> manifest_;  // applied: the manifest it replaced
};

// Stages the rebuild of the vault's file from `document` (see below for what
// it does and its errors up to the manifest). Draws the records' and the new
// grant's random bytes from `random`.
Result<FileRebuildStage, CoreError> stage_file_rebuild(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                                       DocumentChanges& changed, RandomSource& random);
// The same stage, only when the document holds edits the file's records lack:
// when the reseal seals a new revision or a tombstone. Otherwise none, and
// nothing was drawn (a new device's grant is drawn after the reseal), so the
// file as it stands is the file of the document.
Result<std::optional<FileRebuildStage>, CoreError> stage_unsaved_edits(UnlockedVaultV3& vault,
                                                                       const TolvaneVaultPlaintext& document,
                                                                       DocumentChanges& changed, RandomSource& random);
// The stage for attachments added to items of `document`, which the caller
// validated against `changed` (the session's count of what the document may
// differ in from the records, this document's changes included). When the
// records are as a reseal leaves them, only the metadata, the settings and
// the items `owner_item_ids` are compared with their records and sealed:
// every other record stays as it is, and so does `changed`, which still
// names what the records lack. Otherwise the whole document is resealed as
// above and `changed` is cleared when the stage is kept.
Result<FileRebuildStage, CoreError> stage_attachment_owners(UnlockedVaultV3& vault,
                                                            const TolvaneVaultPlaintext& document,
                                                            DocumentChanges& changed,
                                                            std::span<const std::string_view> owner_item_ids,
                                                            RandomSource& random);
// Checks the staged file's counts, seals its manifest, checks the file as it
// would stand against `reopening_bound` (check_reopening_bound), and puts it
// in place: the vault's records, attachments, updatedAt, manifest and record
// map are the rebuilt file's, the replaced parts wait in the stage. On
// failure the stage is given back at once.
Status<CoreError> apply_file_rebuild(FileRebuildStage& stage, ReopeningBound reopening_bound, RandomSource& random);
// Ends an applied stage without giving anything back: the replaced parts are
// released and the count is cleared when the records now hold the whole
// document. The vault's file and map may since have been replaced whole by
// what was built from them.
void keep_file_rebuild(FileRebuildStage& stage) noexcept;
// apply_file_rebuild, then keep_file_rebuild.
Status<CoreError> install_file_rebuild(FileRebuildStage& stage, ReopeningBound reopening_bound, RandomSource& random);

// All or nothing: the new parts are built aside and swapped in only when
// every step and the rebuilt file's count limits pass, so a failure leaves
// the session's vault as it was. Errors: the document's CorruptVault;
// InvalidInput "device identity conflicts with the registry" when the
// session's device id has a grant that is not active with its keys;
// InvalidInput "device registry is full" when the device has no grant and the
// registry is at its limit (before any key work); InvalidInput "vault file
// exceeds the format's limits" for a rebuilt file the structure check would
// refuse; InvalidInput "vault file too large to reopen" for a rebuilt file
// over `reopening_bound`; the grant's, reseal's and manifest's errors
// (RandomFailure when one of their draws from `random` fails).
Status<CoreError> rebuild_vault_file(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                     ReopeningBound reopening_bound, RandomSource& random);
// The same for a session that keeps the changes of its document since its
// records were last sealed (DocumentChanges): only what `changed` names is
// validated item by item and compared with its records. On success the
// records hold the document and `changed` is cleared; on failure it stays.
Status<CoreError> rebuild_vault_file(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                     DocumentChanges& changed, ReopeningBound reopening_bound, RandomSource& random);

// The count limits of the structure check (grants, records, attachments and
// the total of chunks) on a file this library built; InvalidInput when one is
// broken. Every rebuilt file passes here, and through check_reopening_bound
// (reopening_bound.hpp), before it is installed.
Status<CoreError> check_rebuilt_file_counts(std::size_t devices, std::size_t records,
                                            std::span<const AttachmentV3> attachments);

// Adds the text ids of an item's attachments, and of those of every history
// snapshot's item, to `ids`.
void collect_attachment_ids(const JsonValue& item, std::set<std::string_view, std::less<>>& ids);

}  // namespace tolvane::core
