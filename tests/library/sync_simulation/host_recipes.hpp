#pragma once
// The recipes a simulated host follows. "documented" is the one
// docs/operations.md gives hosts. "unpaired" is the one it gave before: the
// base kept apart from the device's own file, a revoked device reopened by
// the password alone, the credential wrap and records both sides changed
// answered by asking. "previous" is the advice before that, which decided by
// the host's own note of what its user changed.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host.hpp"

namespace tolvane::sync_simulation {

std::unique_ptr<Host> make_host(Recipe recipe, Library& library, HostEvents events);

class DocumentedHost final : public Host {
 public:
  using Host::Host;
  void start(Device& device, bool by_password) override;
  void save_locally(Device& device) override;
  ExchangeResult exchange(Device& device, const Store& store) override;
  bool deliver(Device& device, Store& store, PendingWrite write) override;
  bool merge_copy(Device& device, const SecureString& copy, const Store& store,
                  std::optional<PendingWrite>& write) override;
  // Journals the members its user changed.
  void note_changes(Device& device, const std::vector<std::string>& keys, const Records& before,
                    const Records& after) override;

 private:
  // The pair {own file, base}, stored in one step with the journal, and the
  // store's version the own file is being written over (0: none).
  void store_pair(Device& device, SecureString file, const SecureString& base, std::uint64_t written_over = 0,
                  KeptAnswers kept = KeptAnswers::copy);
  // The session saved as it stands, beside its base: the record keeps the
  // answers of a merge the host died in.
  void store_session(Device& device, SecureString file);
  // A session opened by the password has a device the file does not grant
  // yet: it seals, stores the pair, and enrols. `at_base`: the session holds
  // its base and nothing more, so the file it seals (the base with the
  // device's grant) is kept to read the store's files through.
  void join(Device& device, bool at_base = false);
  // False, the session left as it was, when the file does not grant the
  // device's enrolment: the device's grant has not reached the store.
  bool adopt(Device& device, const SecureString& file);
  // A session on `file` by the device's enrolment; empty when it does not
  // open the file (or the device has none).
  SecureString unlock_enrolled(const Device& device, const SecureString& file);
  // A session aside to read `file`'s records in. A store's file that does
  // not grant this device yet is read through the file its join sealed: the
  // file merged into a session on that one, every conflict answered with the
  // file's side. A second copy (`store_file` false) may be older than the
  // join, whose revisions made over its records would stand in its place:
  // one that does not grant this device opens with the password.
  SecureString open_to_read(const Device& device, const SecureString& file, bool store_file = true);
  // The host died after the store may have taken its write: the store's
  // chain tells whether it did, and then the written file is the base.
  void settle_open_write(Device& device, const Store& store);
  // Before the session's base moves on to the store's current file: drops
  // each stored answer about a second copy whose member the store's files
  // written since the base changed (another user's change, new to this
  // device's user, however alike its value reads).
  void drop_copy_answers_changed_since(Device& device, const Store& store);
  // The store's file revokes this device: it opens that file with the
  // password and merges its own file into it; the file to write over it.
  PendingWrite rejoin_after_revocation(Device& device, const StoreFile& over);
  // sync.resolve with `other`, every conflict answered by reading it in the
  // session, in `other` and in `base`; the file to store.
  // `journal_of_other`: the device's journal belongs to `other` (its own
  // file), not to the session.
  // `answered`, when given, receives the session's values the user's answers
  // replaced with the other side's. `between`: the store's files written
  // after `base` and before `other`, oldest first, read where a member is
  // back at the base's value (none where the store's chain no longer holds
  // the base, or `other` is not the store's).
  PendingWrite resolve_with(Device& device, const JsonValue& review, const SecureString& other,
                            const SecureString& base, bool second_copy, bool journal_of_other = false,
                            Journal* answered = nullptr, const std::vector<const SecureString*>& between = {});
  using JournaledRecords = std::map<std::string, Members, std::less<>>;
  // The session's base moved on to `base`: the journal keeps only members
  // in which the session differs from it, and, given the records as the
  // session held them `before` a resolve, those the user changed to the
  // value the base holds too (Journal::keep_differing).
  void prune_journal(Device& device, const SecureString& base, const JournaledRecords* before = nullptr);
  // The records the journal names, as the session `handle` holds them.
  JournaledRecords journaled_records(const Device& device, std::string_view handle);
  void prune_journal(Device& device, const JournaledRecords& base, const JournaledRecords* before = nullptr);
  std::string_view wrap_choice(Device& device, const SecureString& other, const SecureString& base,
                               const SecureString& base_handle, bool second_copy);
};

// Today's recipe before the pair: the base is stored on its own when a
// resolve succeeds, the own file when a file is stored.
class UnpairedHost : public Host {
 public:
  using Host::Host;
  void start(Device& device, bool by_password) override;
  void save_locally(Device& device) override;
  ExchangeResult exchange(Device& device, const Store& store) override;
  bool deliver(Device& device, Store& store, PendingWrite write) override;
  bool merge_copy(Device& device, const SecureString& copy, const Store& store,
                  std::optional<PendingWrite>& write) override;

 protected:
  void adopt(Device& device, const SecureString& file);
  // The store's file revokes this device: the user opens it with the password.
  void reopen_revoked(Device& device, const SecureString& store_file);
  PendingWrite resolve(Device& device, const SecureString& other, std::uint64_t over_version, JsonValue choices,
                       bool ask_wrap, bool about_copy);
  // recordChoices for a review's conflicts.
  virtual JsonValue choices_for(Device& device, const JsonValue& review, const SecureString& other, bool about_copy);
  void enroll_once_stored(Device& device);
};

// The advice before the recipe: a record the device's user did not change
// since the last exchange is the other side's; merged files from others
// are adopted; a second copy is merged like the store's file.
class PreviousHost final : public UnpairedHost {
 public:
  using UnpairedHost::UnpairedHost;
  ExchangeResult exchange(Device& device, const Store& store) override;
  bool deliver(Device& device, Store& store, PendingWrite write) override;
  bool merge_copy(Device& device, const SecureString& copy, const Store& store,
                  std::optional<PendingWrite>& write) override;
  void note_changes(Device& device, const std::vector<std::string>& keys, const Records&, const Records&) override;

 private:
  JsonValue choices_for(Device& device, const JsonValue& review, const SecureString& other, bool about_copy) override;

  // Per device, the records its user changed since its last exchange.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> changed_;
};

}  // namespace tolvane::sync_simulation
