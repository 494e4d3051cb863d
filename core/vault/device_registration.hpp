#pragma once
// Turning the session's document into the session's vault file before the
// file leaves the library: the session's device registered (granted the root
// key when new), the header's updatedAt carried forward, the document
// resealed into records, unreferenced attachments dropped, a new manifest.

#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "core/document/document_changes.hpp"
#include "core/document/vault_plaintext.hpp"
#include "core/vault/reopening_bound.hpp"
#include "core/vault/reseal.hpp"
#include "core/vault/unlocked_vault.hpp"
#include "support/random_source.hpp"

namespace tolvane::core {

// A rebuilt file staged beside the session's vault: the document validated
// and resealed, a new device's grant at its sorted place in the registry,
// the resealed records and the attachments still referenced moved out of the
// file. A caller may add newly sealed attachments, then installs the stage;
// a stage that is not installed gives every part back when it is released
// (new grant removed, records and attachments moved back), leaving the vault
// as it was. Nothing is copied: stored revisions and attachments are moved.
class RegistrationStage {
 public:
  RegistrationStage(RegistrationStage&& other) noexcept;
  RegistrationStage& operator=(RegistrationStage&&) = delete;
  RegistrationStage(const RegistrationStage&) = delete;
  RegistrationStage& operator=(const RegistrationStage&) = delete;
  ~RegistrationStage();

  // The staged record list (the document's records as they will be installed).
  std::span<const RecordRevisionV3> records() const noexcept { return records_; }
  // Adds an attachment sealed for this vault; the installed list is then
  // sorted by attachmentId (stable).
  void add_attachment(AttachmentV3 attachment);

 private:
  friend Result<RegistrationStage, CoreError> stage_device_registration(UnlockedVaultV3&, const TolvaneVaultPlaintext&,
                                                                        DocumentChanges&, RandomSource&);
  friend Status<CoreError> install_registration(RegistrationStage&, RandomSource&);
  RegistrationStage(UnlockedVaultV3& vault, DocumentChanges& changed, ResealedRecords resealed);
  void give_back() noexcept;

  UnlockedVaultV3* vault_;
  DocumentChanges* changed_;
  bool staged_ = true;  // false once installed or given back (or moved from)
  std::optional<std::size_t> grant_position_;
  ResealedRecords resealed_;
  std::vector<RecordRevisionV3> records_;
  std::vector<bool> moved_;         // which positions of the file's list were moved to kept_
  std::vector<AttachmentV3> kept_;  // the file's attachments still referenced, in file order
  std::vector<AttachmentV3> added_;
  SecureString updated_at_;
};

// Stages the rebuild of the vault's file from `document` (see below for what
// it does and its errors up to the manifest). Draws the new grant's and the
// records' random bytes from `random`.
Result<RegistrationStage, CoreError> stage_device_registration(UnlockedVaultV3& vault,
                                                               const TolvaneVaultPlaintext& document,
                                                               DocumentChanges& changed, RandomSource& random);
// Checks the staged file's counts, seals its manifest, checks the reopening
// bound on the file as it would stand, and installs it; on success `changed`
// is cleared. On failure the stage is given back at once.
Status<CoreError> install_registration(RegistrationStage& stage, RandomSource& random);

// All or nothing: the new parts are built aside and swapped in only when
// every step and the rebuilt file's count limits pass, so a failure leaves
// the session's vault as it was. Errors: the document's CorruptVault;
// InvalidInput "device identity conflicts with the registry" when the
// session's device id has a grant that is not active with its keys;
// InvalidInput "device registry is full" when the device has no grant and the
// registry is at its limit (before any key work); InvalidInput "vault file
// exceeds the format's limits" for a rebuilt file the structure check would
// refuse; InvalidInput "vault file too large to reopen" for a rebuilt file
// over the reopening bound; the grant's, reseal's and manifest's errors (RandomFailure when one
// of their draws from `random` fails).
Status<CoreError> check_device_registration(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                            RandomSource& random);
// The same for a session that keeps the changes of its document since its
// records were last sealed (DocumentChanges): only what `changed` names is
// validated item by item and compared with its records. On success the
// records hold the document and `changed` is cleared; on failure it stays.
Status<CoreError> check_device_registration(UnlockedVaultV3& vault, const TolvaneVaultPlaintext& document,
                                            DocumentChanges& changed, RandomSource& random);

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
