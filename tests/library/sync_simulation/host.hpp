#pragma once
// A host's side of sync: what a device keeps on its disk and in memory, the
// requests every recipe sends the same way, and the interface of a recipe:
// one exchange with the store's file, the write of what it hands out, the
// merge of a second copy, a restart after the host died.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conflict_answers.hpp"
#include "library_calls.hpp"
#include "records.hpp"

namespace tolvane::sync_simulation {

enum class Recipe : std::uint8_t { documented, unpaired, previous };

// The password the simulated vaults start with; every device's user knows it
// and every password it is changed to.
inline constexpr std::string_view kVaultPassword = "correct horse battery staple";

// A synced folder's one file. A write names the version it replaces and is
// refused when the file has moved on since, as a cloud store's version check
// refuses a stale upload.
struct StoreFile {
  SecureString text;
  std::uint64_t version = 0;
  // Written from a sync.resolve's result (the previous recipe adopts those).
  bool merged = false;
  std::string writer;
};

class Store {
 public:
  explicit Store(SecureString first);
  const StoreFile& current() const noexcept { return current_; }
  bool write(std::uint64_t over_version, SecureString text, bool merged, std::string_view writer);
  // Every file the store held, the current one last.
  const std::vector<SecureString>& history() const noexcept { return history_; }
  // The file written over version `version`, or null while that version is
  // the current one: the store keeps earlier versions readable, as cloud
  // drives do.
  const SecureString* written_over(std::uint64_t version) const noexcept;

 private:
  StoreFile current_;
  std::vector<SecureString> history_;
};

// An answer the device's user gave about one member in a merge the device
// has not stored yet: the two values shown and the one kept.
struct GivenAnswer {
  std::string record;
  std::string member;
  SecureString one;
  SecureString other;
  SecureString kept;
  // Given in the merge of a second copy, which a restart merges again only
  // after an exchange that stores records of its own.
  bool about_copy = false;
};

// Which of the user's stored answers a record the host stores keeps.
enum class KeptAnswers : std::uint8_t {
  copy,  // a second copy's, until the copy's merge is stored
  all,   // the session saved as it stands holds none of a merge the host died in
  none,  // the merged second copy itself
};

// What a device keeps on its own disk, and all a restart finds.
struct DeviceDisk {
  SecureString file;        // its own file: the one it opens after a restart
  SecureString base;        // the store's file its own file was last compared against
  SecureString enrollment;  // its device unlock enrolment; empty when it has none
  Journal journal;          // its user's own changes since the base, stored with the pair
  // The store's version the own file is being written over, until the host
  // knows whether the store took it; 0 when no write is open.
  std::uint64_t written_over = 0;
  // A device that joined with the password: the file its join sealed over
  // the store's file it opened (that file with the new device's grant), which
  // its enrolment opens, until the store holds a file that grants the device.
  SecureString joined{};
  // Its user's answers since it last stored a file (about a second copy,
  // since it stored the copy's merge): a merge the host died in before
  // storing it asks none of them again.
  std::vector<GivenAnswer> answers{};
};

struct Device {
  std::string name;
  DeviceDisk disk;
  // In memory only, gone when the host dies.
  SecureString handle;        // the open session; empty while locked
  SecureString session_base;  // the store's file the session's content was last compared against
  Journal journal;            // the user's own changes since the session's base
  bool read_only = false;
};

// The points at which a simulated host dies.
enum class CrashPoint : std::uint8_t {
  after_review,
  after_resolve,
  after_store_accepted,  // the store holds the write, vault.confirmPersisted not yet sent
  after_confirm,         // confirmed, the file not yet stored on the device
  local_save_before_rename,
  local_save_after_rename,
  question_open,           // the user is being asked; the answer never arrives
  before_writing_members,  // resolved, the other side's members not yet written
};

// Thrown where the host died; the World restarts the device.
struct Died {
  CrashPoint at;
};

// A record both copies changed, as a host that asks record by record asks
// its user about it: the record's text on this device and in the other copy.
struct Question {
  const Device& device;
  std::string_view record;
  std::string_view local;
  std::string_view remote;
  bool about_copy = false;
};

// The credential wraps of the session and of the other file differ, and the
// host cannot tell which side changed them: the user says which password the
// vault keeps.
struct WrapQuestion {
  const Device& device;
  const SecureString& other;  // the other file
  bool about_copy = false;
};

// What the host asks of the world around it: the user's answers, the
// passwords the user knows, and whether the host dies at a point.
struct HostEvents {
  std::function<bool(const Question&)> ask_record;  // true keeps this device's side
  AskMember ask_member;
  std::function<bool(const WrapQuestion&)> ask_wrap;  // true keeps this device's wrap
  std::function<bool(const Device&, CrashPoint)> dies;
  // The device stored its session's file on its disk.
  std::function<void(const Device&)> stored;
  // The host exchanges with the store and delivers what it writes, until
  // nothing is pending (a host that dies there has restarted when it returns).
  std::function<void(Device&)> sync;
  // The host reviewed a second copy against its session.
  std::function<void(const Device&, std::string_view relationship)> copy_reviewed;
};

// A file the host is to write over the store's version it read.
struct PendingWrite {
  SecureString file;
  SecureString save_token;
  std::uint64_t over_version = 0;
  bool merged = false;
  // The store's file the written content was compared against.
  SecureString base;
};

struct ExchangeResult {
  std::string relationship;
  std::optional<PendingWrite> write;
  // What the host did about it, in a few words.
  std::string_view action;
};

class Host {
 public:
  Host(Library& library, HostEvents events);
  virtual ~Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Opens `file` in the device's session by its enrolment, or by the
  // password when it has none that opens the file; true when by the password.
  bool open(Device& device, const SecureString& file, bool by_password = false);
  void lock(Device& device, bool discard_changes = false);
  // Enrols the device for device unlock from its session (whose file is stored).
  void enroll(Device& device);
  // The process dies: the session and everything in memory are gone.
  void die(Device& device, CrashPoint at);
  // The user changes the vault's password in the device's session.
  void change_password(Device& device, std::string_view new_password);
  // The device's id in its session's file.
  std::string device_id(const Device& device);

  // After a start or a restart: opens the device's own file (by the password
  // when `by_password`, as a user may choose to).
  virtual void start(Device& device, bool by_password) = 0;
  // Stores the session's file on the device itself.
  virtual void save_locally(Device& device) = 0;
  // One exchange: the store's file reviewed against the session and what the
  // recipe does about it; the file to write, when it writes one.
  virtual ExchangeResult exchange(Device& device, const Store& store) = 0;
  // Writes a pending file unless the store moved on; false when refused.
  virtual bool deliver(Device& device, Store& store, PendingWrite write) = 0;
  // Merges a second copy of the file into the session, once; false when the
  // copy waits (it revokes this device, which must exchange first). A recipe
  // that treats a copy as the store's file hands back a write.
  virtual bool merge_copy(Device& device, const SecureString& copy, const Store& store,
                          std::optional<PendingWrite>& write) = 0;
  // The user of the device changed the records `keys`, from `before` to
  // `after`, for a recipe that notes its user's changes.
  virtual void note_changes(Device&, const std::vector<std::string>&, const Records&, const Records&) {}

  std::uint64_t exchanges() const noexcept { return exchanges_; }
  std::uint64_t key_derivations() const noexcept { return key_derivations_; }
  // Attachments added to a merged item from the side not answered.
  std::uint64_t attachments_carried() const noexcept { return attachments_carried_; }
  std::string_view password() const noexcept { return passwords_.back().view(); }

 protected:
  JsonValue review(const Device& device, const SecureString& other);
  // An exchange first, then the review of a second copy: the copy may lack a
  // value the store's file gained after the device's base, and only a base
  // that holds it shows the copy's removal of it. Empty when the copy
  // revokes this device, which must exchange first.
  std::optional<JsonValue> exchange_and_review_copy(Device& device, const SecureString& copy);
  // A session of its own on `file`, to read records from; the caller locks it.
  SecureString open_aside(const Device& device, const SecureString& file);
  void lock_aside(const SecureString& handle);
  // vault.prepareSave of the session.
  PendingWrite seal(Device& device, const StoreFile& over);
  void confirm(Device& device, std::string_view save_token);
  JsonValue resolve_file(Device& device, const SecureString& other, JsonValue resolution);
  // Locks the session and opens `file` in its place.
  bool reopen(Device& device, const SecureString& file);
  // Stores `file` on the device as its own file, and `base` and the
  // session's journal beside it when given, in one step: a temporary file
  // renamed over the old one. `written_over`: the store's version the file
  // is about to be written over, or 0. `kept`: the stored answers the
  // record keeps.
  void store_file(Device& device, SecureString file, const SecureString* base, bool with_journal = false,
                  std::uint64_t written_over = 0, KeptAnswers kept = KeptAnswers::copy);
  // Dies here when the world says so.
  void checkpoint(Device& device, CrashPoint at);
  bool ask_record(const Question& question) { return events_.ask_record(question); }
  const HostEvents& events() const noexcept { return events_; }
  Library& library() noexcept { return library_; }
  void count_exchange() noexcept { ++exchanges_; }
  std::uint64_t& carried_counter() noexcept { return attachments_carried_; }

  static bool flag_member(const JsonValue& value, std::string_view name);

 private:
  SecureString unlock_by_password(const SecureString& file);

  Library& library_;
  HostEvents events_;
  // Every password the vault had, the newest last.
  std::vector<SecureString> passwords_;
  std::uint64_t exchanges_ = 0;
  std::uint64_t key_derivations_ = 0;
  std::uint64_t attachments_carried_ = 0;
};

}  // namespace tolvane::sync_simulation
