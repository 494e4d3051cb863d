#pragma once
// One unlocked vault in memory: its unlocked state, its decrypted document,
// the revision counter with the persisted revision, the pending save token and
// the tag-undo snapshot.
//
// The counters change only through the functions declared with the session
// (the commit gate, the direct revision rise, the save-token protocol, the
// tag-undo store), so every rule about them lives in one place. Destroying a
// session is its wiping release: the document, the snapshot and the unlocked
// state are overwritten with zeros before their memory is freed.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/document/document_changes.hpp"
#include "core/vault/attachments.hpp"
#include "core/vault/file_rebuild.hpp"
#include "platform/unlocked_vault.hpp"
#include "platform/vault_document.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"
#include "support/service_context.hpp"

namespace tolvane::platform {

class VaultSession;
struct SessionAccess;  // request_hooks.hpp

// The commit gate. An equal document is wiped and dropped and reports false
// (even at the revision limit); a different one replaces the current document,
// which is wiped, and raises the revision by one. At the largest revision a
// different document is wiped and refused with revision_limit.
Result<bool, ApiError> commit_vault_revision(VaultSession& session, VaultDocument&& document);

// The replacement without comparison, for an operation whose answer is a
// change whatever the documents hold: `document` takes the place of the
// current document, which is wiped, and the revision rises by one. At the
// largest revision `document` is wiped and refused with revision_limit. The
// pending save token and what the session counts as unsealed are left alone:
// `document` must hold the current one's items and folders (a save always
// reads metadata and settings).
Status<ApiError> replace_vault_document(VaultSession& session, VaultDocument&& document);

// sync.resolve's change, after the vault cryptography replaced the session's
// file and record map with a merged generation: `document`, assembled from
// them, replaces the current one without comparison (the revision checked
// before the merge), the pending save token is dropped, and the document is
// known to equal the records when they are as a reseal leaves them
// (core::records_in_reseal_form), else nothing is known.
void adopt_merged_document(VaultSession& session, VaultDocument&& document);

// For the operations that rewrite the vault file or its credentials without a
// commit: revision_limit when the revision cannot rise (checked before their
// work), then the rise itself, which also discards the pending save token.
Status<ApiError> check_revision_can_rise(const VaultSession& session);
void raise_session_revision(VaultSession& session);

// Stores `token` (drawn by the caller) as the pending save token at the current
// revision, replacing any older one.
void set_pending_save_token(VaultSession& session, SecureString token);

// Accepts `token` when it equals the pending token: the revision at which that
// token was issued becomes the persisted revision and the token is spent.
// Otherwise stale_save, and nothing changes.
Status<ApiError> confirm_save_token(VaultSession& session, std::string_view token);

// After a tag change: when `changed`, `snapshot` (the document as it was
// before) replaces any older snapshot, which is wiped, and the current revision
// is noted with it; when not, `snapshot` is wiped and the older one kept.
void store_tag_undo_snapshot(VaultSession& session, VaultDocument&& snapshot, bool changed);

// The commit of a tag rename, merge or delete: the commit gate, and when it
// changed the document, the document it replaced becomes the tag-undo
// snapshot (store_tag_undo_snapshot). Under the table lock nothing else edits
// the session's document, so the replaced document is the one the tag
// service read: no second copy is needed.
Result<bool, ApiError> commit_tag_change(VaultSession& session, VaultDocument&& document);

// The core of a save: the session's vault file rebuilt from its document
// (core::rebuild_vault_file: the session's device granted when new, the
// document resealed), where only the entities the commits since the last
// reseal changed are validated one by one and compared with their records.
// Every random byte comes from the request's random source and the file is
// held to its reopening bound; on any failure the session is as it was.
Status<CoreError> reseal_session_document(VaultSession& session, const ServiceContext& context);

// The commit of an operation that brings attachment bytes with its document
// (attachment.add, import.apply): the requested attachments are sealed into
// the session's file together with their owners' records from `document`
// (core::add_attachments), then `document` replaces the current one, which
// is wiped, and the revision rises by one (the file changed whatever the
// documents hold). What `document` changes is noted once, before the
// sealing: what the sealing leaves unsealed stays named for the next save,
// and what it sealed is compared there, never sealed again. At the largest
// revision nothing is done (revision_limit); a refused sealing answers its
// error as map_vault_error maps it. Every random byte comes from the
// request's random source and the file is held to its reopening bound; on any
// failure `document` is wiped and the session's document, file and records
// are as they were.
Result<bool, ApiError> commit_with_attachments(VaultSession& session, VaultDocument&& document,
                                               std::span<const core::AttachmentRequest> requests,
                                               const ServiceContext& context);

// When the session's document holds edits its file's records lack (the
// reseal a save would run seals a revision or a tombstone), the file and
// record map a save would hand out, put in place of the session's
// (core::apply_file_rebuild): the stage gives them back when it is
// released, unless core::keep_file_rebuild keeps them. None, with nothing
// drawn and nothing changed, when the file already holds the document. On
// failure the session is as it was.
Result<std::optional<core::FileRebuildStage>, CoreError> apply_unsaved_edits(VaultSession& session,
                                                                             const ServiceContext& context);

// The tag-undo snapshot with the revision noted when it was stored.
struct TagUndoSnapshot {
  VaultDocument document;
  std::uint64_t revision = 0;
};
// Takes the snapshot out of the session, which holds none afterwards; none
// when there was none. The caller commits or wipes the document.
std::optional<TagUndoSnapshot> take_tag_undo_snapshot(VaultSession& session);

class VaultSession {
 public:
  // A new session at revision 0. `persisted_revision` is 0 when the host
  // already holds the vault file, absent otherwise. `unsealed_changes`: what
  // the document may differ in from the file's records (everything unless the
  // opening knows better).
  VaultSession(UnlockedVault unlocked, VaultDocument document, std::optional<std::uint64_t> persisted_revision,
               std::optional<std::uint8_t> migrated_from_format, core::DocumentChanges unsealed_changes = {});
  ~VaultSession();
  VaultSession(VaultSession&&) noexcept = default;
  VaultSession& operator=(VaultSession&&) = delete;
  VaultSession(const VaultSession&) = delete;
  VaultSession& operator=(const VaultSession&) = delete;

  std::uint64_t revision() const noexcept { return revision_; }
  std::optional<std::uint64_t> persisted_revision() const noexcept { return persisted_revision_; }
  // No revision confirmed as persisted, or a confirmed one that is not the current one.
  bool dirty() const noexcept { return persisted_revision_ != revision_; }
  std::optional<std::uint8_t> migrated_from_format() const noexcept { return migrated_from_format_; }

  const VaultDocument& document() const noexcept { return document_; }
  const UnlockedVault& unlocked() const noexcept { return unlocked_; }
  // The vault cryptography rewrites the state in place (file, credentials).
  UnlockedVault& unlocked() noexcept { return unlocked_; }

  bool has_pending_save_token() const noexcept { return pending_save_token_.has_value(); }
  const VaultDocument* tag_undo_snapshot() const noexcept {
    return tag_undo_snapshot_ ? &*tag_undo_snapshot_ : nullptr;
  }
  std::uint64_t tag_undo_revision() const noexcept { return tag_undo_revision_; }

 private:
  friend Result<bool, ApiError> commit_vault_revision(VaultSession&, VaultDocument&&);
  friend void raise_session_revision(VaultSession&);
  friend void set_pending_save_token(VaultSession&, SecureString);
  friend Status<ApiError> confirm_save_token(VaultSession&, std::string_view);
  friend void store_tag_undo_snapshot(VaultSession&, VaultDocument&&, bool);
  friend Result<bool, ApiError> commit_tag_change(VaultSession&, VaultDocument&&);
  // The gate both commits share (vault_revision.cpp).
  friend Result<std::optional<VaultDocument>, ApiError> replace_document(VaultSession&, VaultDocument&&);
  friend std::optional<TagUndoSnapshot> take_tag_undo_snapshot(VaultSession&);
  friend Status<CoreError> reseal_session_document(VaultSession&, const ServiceContext&);
  friend Status<ApiError> replace_vault_document(VaultSession&, VaultDocument&&);
  friend void adopt_merged_document(VaultSession&, VaultDocument&&);
  friend Result<std::optional<core::FileRebuildStage>, CoreError> apply_unsaved_edits(VaultSession&,
                                                                                      const ServiceContext&);
  friend Result<bool, ApiError> commit_with_attachments(VaultSession&, VaultDocument&&,
                                                        std::span<const core::AttachmentRequest>,
                                                        const ServiceContext&);
  friend struct SessionAccess;

  void drop_pending_save_token() noexcept;

  std::uint64_t revision_ = 0;
  std::optional<std::uint64_t> persisted_revision_;
  UnlockedVault unlocked_;
  VaultDocument document_;
  // What the document may have changed since the file's records were last
  // sealed from it: as the session started, then what each commit changed,
  // cleared by each reseal. Whatever rewrites the records otherwise
  // must make it cover everything.
  core::DocumentChanges unsealed_changes_;
  std::optional<std::uint8_t> migrated_from_format_;
  std::optional<SecureString> pending_save_token_;
  std::uint64_t pending_save_revision_ = 0;
  std::optional<VaultDocument> tag_undo_snapshot_;
  std::uint64_t tag_undo_revision_ = 0;
};

}  // namespace tolvane::platform
