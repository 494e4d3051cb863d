/*
 * Runs a simulated device's vault session through library calls, and keeps the versioned file that
 * devices exchange. A session begins in open, which stores its handle on the device, and the calls
 * made for that device then send this handle until lock clears it. Content leaves a session
 * through seal, whose save token confirm later hands back, while store_file puts a file on the
 * device's disk. Checkpoints let the world kill the host partway, which throws Died out of the
 * step under way. The known passwords and the count of key derivations belong to the host, not to
 * one device.
 */
#include "host.hpp"

#include <utility>

namespace tolvane::sync_simulation {

// Versions start at 1 and each accepted write adds one version and one history entry, so the size
// of history_ equals the current version.
Store::Store(SecureString first) {
  current_.text = first.clone();
  current_.version = 1;
  history_.push_back(std::move(first));
}

// A stale version returns false before anything changes. The text is cloned into current_ first
// because the history entry then takes it by move.
bool Store::write(std::uint64_t over_version, SecureString text, bool merged, std::string_view writer) {
  if (over_version != current_.version) return false;
  current_ = StoreFile{text.clone(), current_.version + 1, merged, std::string(writer)};
  history_.push_back(std::move(text));
  return true;
}

// Version v sits at index v - 1, so index v is the file that replaced it. With three files held,
// version 2 gives history_[2], the third file, while version 3 is current and gives null, as does
// 0.
const SecureString* Store::written_over(std::uint64_t version) const noexcept {
  return version >= 1 && version < history_.size() ? &history_[version] : nullptr;
}

Host::Host(Library& library, HostEvents events) : library_(library), events_(std::move(events)) {
  passwords_.emplace_back(kVaultPassword);
}

// A value that is not a boolean throws instead of counting as false.
bool Host::flag_member(const JsonValue& value, std::string_view name) {
  const bool* flag = member(value, name).as_bool();
  if (flag == nullptr) throw Fault("the member " + std::string(name) + " is not a boolean");
  return *flag;
}

// The user types the passwords they know, the newest first; each try derives a key.
SecureString Host::unlock_by_password(const SecureString& file) {
  // Only wrong_credentials moves on to an older password; another refusal throws at once. Refused
  // tries count as derivations too, so a file still under the older of two passwords costs two.
  for (auto password = passwords_.rbegin(); password != passwords_.rend(); ++password) {
    ++key_derivations_;
    Reply opened = library_.try_call("vault.unlock",
                                     Payload().text("encryptedVault", file.view()).text("password", password->view()));
    if (!opened.refused()) return secret_member(opened.result, "sessionHandle");
    if (opened.refusal != "wrong_credentials") throw Fault("vault.unlock refused: " + opened.refusal);
  }
  throw Fault("no password the user knows opens the file");
}

// The enrolment is tried first and adds nothing to key_derivations_. A wrong_credentials refusal
// falls through to the passwords, and the stored enrolment stays as it is.
bool Host::open(Device& device, const SecureString& file, bool by_password) {
  if (!by_password && !device.disk.enrollment.empty()) {
    Reply opened = library_.try_call(
        "deviceUnlock.unlock",
        Payload().text("encryptedVault", file.view()).text("enrollmentBase64", device.disk.enrollment.view()));
    if (!opened.refused()) {
      device.handle = secret_member(opened.result, "sessionHandle");
      return false;
    }
    // Revoked, or a file that does not grant this enrolment's device.
    if (opened.refusal != "wrong_credentials") throw Fault("deviceUnlock.unlock refused: " + opened.refusal);
  }
  device.handle = unlock_by_password(file);
  return true;
}

void Host::lock(Device& device, bool discard_changes) {
  library_.call("vault.lock",
                Payload().text("sessionHandle", device.handle.view()).flag("discardChanges", discard_changes));
  device.handle = SecureString();
}

void Host::enroll(Device& device) {
  const JsonValue enrolled =
      library_.call("deviceUnlock.enroll", Payload().text("sessionHandle", device.handle.view()));
  device.disk.enrollment = secret_member(enrolled, "enrollmentBase64");
}

// Does not return: the session is locked while its handle is still there, then Died unwinds the
// caller.
void Host::die(Device& device, CrashPoint at) {
  // The session dies with the process; vault.lock discarding its changes stands in.
  if (!device.handle.empty()) lock(device, true);
  device.session_base = SecureString();
  throw Died{at};
}

void Host::checkpoint(Device& device, CrashPoint at) {
  if (events_.dies(device, at)) die(device, at);
}

void Host::change_password(Device& device, std::string_view new_password) {
  ++key_derivations_;  // the new wrap's key; the current password's check is another
  ++key_derivations_;
  library_.call("vault.rewrapCredentials", Payload()
                                               .text("sessionHandle", device.handle.view())
                                               .text("currentPassword", password())
                                               .text("newPassword", new_password));
  // Added only after the call succeeds, since password() reads the last entry and the request
  // above must send the old one as current.
  passwords_.emplace_back(new_password);
}

std::string Host::device_id(const Device& device) {
  const JsonValue listed =
      library_.call("deviceEnrollment.list", Payload().text("sessionHandle", device.handle.view()));
  return std::string(text_member(listed, "currentDeviceId"));
}

JsonValue Host::review(const Device& device, const SecureString& other) {
  return library_.call("sync.review",
                       Payload().text("sessionHandle", device.handle.view()).text("encryptedRemote", other.view()));
}

// The session is reviewed only after the sync, which may have restarted the device and given it
// another handle. The event fires for a copy that revokes the device too.
std::optional<JsonValue> Host::exchange_and_review_copy(Device& device, const SecureString& copy) {
  events_.sync(device);
  JsonValue reviewed = review(device, copy);
  events_.copy_reviewed(device, text_member(reviewed, "relationship"));
  if (flag_member(reviewed, "localDeviceRevoked")) return std::nullopt;
  return reviewed;
}

// A temporary Device carries the cloned enrolment, so the device's own open session and handle
// stay untouched.
SecureString Host::open_aside(const Device& device, const SecureString& file) {
  Device aside;
  aside.disk.enrollment = device.disk.enrollment.clone();
  open(aside, file);
  return std::move(aside.handle);
}

void Host::lock_aside(const SecureString& handle) {
  // Nothing of a session aside is kept, also what a merge left in it.
  if (!handle.empty()) {
    library_.call("vault.lock", Payload().text("sessionHandle", handle.view()).flag("discardChanges", true));
  }
}

PendingWrite Host::seal(Device& device, const StoreFile& over) {
  const JsonValue saved = library_.call("vault.prepareSave", Payload().text("sessionHandle", device.handle.view()));
  return PendingWrite{secret_member(saved, "encryptedVault"), secret_member(saved, "saveToken"), over.version, false,
                      SecureString()};
}

void Host::confirm(Device& device, std::string_view save_token) {
  library_.call("vault.confirmPersisted",
                Payload().text("sessionHandle", device.handle.view()).text("saveToken", save_token));
}

JsonValue Host::resolve_file(Device& device, const SecureString& other, JsonValue resolution) {
  return library_.call("sync.resolve", Payload()
                                           .text("sessionHandle", device.handle.view())
                                           .text("encryptedRemote", other.view())
                                           .value("resolution", std::move(resolution)));
}

// Unsaved changes are dropped. If the file then fails to open, the device is left locked.
bool Host::reopen(Device& device, const SecureString& file) {
  lock(device, true);
  return open(device, file);
}

// A death at the first checkpoint leaves the disk as it was; at the last one, all the fields are
// already updated and the world has been told. A null base keeps the stored one, and a
// written_over of 0 closes the open write.
void Host::store_file(Device& device, SecureString file, const SecureString* base, bool with_journal,
                      std::uint64_t written_over, KeptAnswers kept) {
  checkpoint(device, CrashPoint::local_save_before_rename);
  device.disk.file = std::move(file);
  device.disk.written_over = written_over;
  if (kept != KeptAnswers::all) {
    // With `none` every answer goes; with `copy` only those not about a second copy go, so of one
    // answer of each kind the copy's remains.
    std::erase_if(device.disk.answers,
                  [kept](const GivenAnswer& given) { return kept == KeptAnswers::none || !given.about_copy; });
  }
  if (base != nullptr) device.disk.base = base->clone();
  if (with_journal) {
    device.disk.journal = device.journal.stored();
    device.journal.mark_stored();
  }
  events_.stored(device);
  checkpoint(device, CrashPoint::local_save_after_rename);
}

}  // namespace tolvane::sync_simulation
