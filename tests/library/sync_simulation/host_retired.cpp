// The recipes hosts were given before the one of docs/operations.md, kept
// runnable to show the edits they lose.
#include <utility>

#include "host_recipes.hpp"
#include "records.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";

}  // namespace

std::unique_ptr<Host> make_host(Recipe recipe, Library& library, HostEvents events) {
  switch (recipe) {
    case Recipe::documented: return std::make_unique<DocumentedHost>(library, std::move(events));
    case Recipe::unpaired: return std::make_unique<UnpairedHost>(library, std::move(events));
    case Recipe::previous: return std::make_unique<PreviousHost>(library, std::move(events));
  }
  throw Fault("no such recipe");
}

// A device enrols once a file its session sealed is stored.
void UnpairedHost::enroll_once_stored(Device& device) {
  // Keeps an existing enrollment; reopen_revoked empties it so that the next save_locally or
  // accepted write enrols the device anew.
  if (device.disk.enrollment.empty()) enroll(device);
}

void UnpairedHost::start(Device& device, bool by_password) { open(device, device.disk.file, by_password); }

// Seals over an empty StoreFile because no store's file is being replaced. The file is stored
// before its save token is confirmed, so the token is not confirmed for a file the disk lacks.
void UnpairedHost::save_locally(Device& device) {
  const PendingWrite sealed = seal(device, StoreFile{});
  store_file(device, sealed.file.clone(), nullptr);
  confirm(device, sealed.save_token.view());
  enroll_once_stored(device);
}

void UnpairedHost::adopt(Device& device, const SecureString& file) {
  reopen(device, file);
  store_file(device, file.clone(), &file);
}

// Locks the old session and drops its enrollment before the password opens the store's file.
void UnpairedHost::reopen_revoked(Device& device, const SecureString& store_file) {
  lock(device, true);
  device.disk.enrollment = SecureString();
  open(device, store_file, true);
  // The parameter store_file hides the method of that name, hence `this->`.
  this->store_file(device, store_file.clone(), &store_file);
}

// Reviews the store's file against the session and takes the first branch that fits, a revoked
// device before its relationship is looked at. Only the local-ahead and resolve branches fill
// result.write, a PendingWrite for deliver; the others finish here.
ExchangeResult UnpairedHost::exchange(Device& device, const Store& store) {
  count_exchange();
  const StoreFile& over = store.current();
  const JsonValue reviewed = review(device, over.text);
  checkpoint(device, CrashPoint::after_review);
  ExchangeResult result{std::string(text_member(reviewed, "relationship")), std::nullopt, {}};
  const std::string& relationship = result.relationship;
  if (flag_member(reviewed, "localDeviceRevoked")) {
    reopen_revoked(device, over.text);
    result.action = "reopened the store's file with the password";
  } else if (relationship == "identical") {
    device.disk.base = over.text.clone();
    result.action = "took the store's file as its base";
  } else if (relationship == "remote-ahead") {
    adopt(device, over.text);
    result.action = "adopted the store's file";
  } else if (relationship == "local-ahead") {
    result.write = seal(device, over);
    result.action = "sealed its session to write";
  } else if (text_member(review(device, device.disk.base), "relationship") == "identical") {
    // The review just made compares the session with the device's own base. Identical means the
    // session holds no change since then, so the store's file can replace it without a resolve.
    adopt(device, over.text);
    result.action = "adopted the store's file, which holds all its own";
  } else {
    // choices_for reads device.disk.base to tell which side changed, so it has to run before the
    // base is replaced below.
    result.write = resolve(device, over.text, over.version, choices_for(device, reviewed, over.text, false),
                           flag_member(reviewed, "credentialWrapConflict"), false);
    result.action = "resolved with the store's file to write";
    // Once the resolve succeeds, the store's file is the base.
    device.disk.base = over.text.clone();
    checkpoint(device, CrashPoint::after_resolve);
  }
  return result;
}

// A refused write returns false with the save token unconfirmed and the disk still holding its old
// file. Only an accepted one is confirmed, stored and followed by enrolling.
bool UnpairedHost::deliver(Device& device, Store& store, PendingWrite write) {
  if (!store.write(write.over_version, write.file.clone(), write.merged, device.name)) return false;
  checkpoint(device, CrashPoint::after_store_accepted);
  confirm(device, write.save_token.view());
  checkpoint(device, CrashPoint::after_confirm);
  store_file(device, write.file.clone(), &write.file);
  enroll_once_stored(device);
  return true;
}

// False means there was no review of the copy to act on; true covers a finished merge as well as a
// copy that adds nothing. The merged file goes to the device's disk, not into the pending write.
bool UnpairedHost::merge_copy(Device& device, const SecureString& copy, const Store&, std::optional<PendingWrite>&) {
  // An exchange first, as the documented recipe does: what this one loses is
  // then its own.
  const std::optional<JsonValue> copy_review = exchange_and_review_copy(device, copy);
  if (!copy_review) return false;
  const JsonValue& reviewed = *copy_review;
  const std::string_view relationship = text_member(reviewed, "relationship");
  if (relationship == "identical" || relationship == "local-ahead") return true;
  // Version 0 is only carried along in the PendingWrite: this one is stored locally and not given
  // to deliver.
  PendingWrite merged = resolve(device, copy, 0, choices_for(device, reviewed, copy, true),
                                flag_member(reviewed, "credentialWrapConflict"), true);
  checkpoint(device, CrashPoint::after_resolve);
  store_file(device, merged.file.clone(), nullptr);
  confirm(device, merged.save_token.view());
  return true;
}

// Merges `other` into the session under the given choices and returns the outcome marked as
// merged. over_version is passed through unread, so the caller decides which store version the
// write replaces.
PendingWrite UnpairedHost::resolve(Device& device, const SecureString& other, std::uint64_t over_version,
                                   JsonValue choices, bool ask_wrap, bool about_copy) {
  JsonValue resolution{JsonObject()};
  resolution.as_object()->set("recordChoices", std::move(choices));
  if (ask_wrap) {
    const bool keep_local = events().ask_wrap(WrapQuestion{device, other, about_copy});
    resolution.as_object()->set("credentialWrapChoice", JsonValue(keep_local ? kLocal : kRemote));
  }
  const JsonValue merged = resolve_file(device, other, std::move(resolution));
  return PendingWrite{secret_member(merged, "encryptedVault"), secret_member(merged, "saveToken"), over_version, true,
                      SecureString()};
}

// Picks a side for each conflicting record by comparing whole record texts with the base. For the
// store's file and base A: local A, remote B gives remote; local B, remote A gives local; B on
// both sides gives remote; local B, remote C asks the user.
JsonValue UnpairedHost::choices_for(Device& device, const JsonValue& review, const SecureString& other,
                                    bool about_copy) {
  JsonValue choices{JsonObject()};
  const JsonArray& conflicts = array_member(review, "recordConflicts");
  if (conflicts.empty()) return choices;
  const SecureString other_handle = open_aside(device, other);
  const SecureString base_handle = open_aside(device, device.disk.base);
  for (const JsonValue& conflict : conflicts) {
    const std::string key = conflict_key(conflict);
    const SecureString local = read_record(library(), device.handle.view(), key);
    const SecureString remote = read_record(library(), other_handle.view(), key);
    const SecureString base = read_record(library(), base_handle.view(), key);
    std::string_view side;
    // Skipped for a second copy: with local A, base A and copy B the tests below do not match
    // either, so the user is asked instead of the copy winning.
    if (!about_copy && local == base) {
      side = kRemote;
    } else if (remote == base) {
      side = kLocal;
    } else if (local == remote) {
      side = kRemote;
    } else {
      side = ask_record(Question{device, key, local.view(), remote.view(), about_copy}) ? kLocal : kRemote;
    }
    choices.as_object()->set(text_member(conflict, "id"), JsonValue(side));
  }
  // Both handles stay open through the loop because each conflict reads from them.
  lock_aside(other_handle);
  lock_aside(base_handle);
  return choices;
}

// Marks gather by record key until an exchange or an accepted write clears them. The two Records
// arguments are ignored, so a record changed back stays marked.
void PreviousHost::note_changes(Device& device, const std::vector<std::string>& keys, const Records&, const Records&) {
  changed_[device.name].insert(keys.begin(), keys.end());
}

// Decides from the relationship and the marks in changed_, without consulting device.disk.base.
// Marks go once the session matches or is replaced by the store's file; the branches that fill
// result.write leave them for deliver to clear.
ExchangeResult PreviousHost::exchange(Device& device, const Store& store) {
  count_exchange();
  const StoreFile& over = store.current();
  const JsonValue reviewed = review(device, over.text);
  checkpoint(device, CrashPoint::after_review);
  ExchangeResult result{std::string(text_member(reviewed, "relationship")), std::nullopt, {}};
  const std::string& relationship = result.relationship;
  if (flag_member(reviewed, "localDeviceRevoked")) {
    reopen_revoked(device, over.text);
    changed_[device.name].clear();
    result.action = "reopened the store's file with the password";
  } else if (relationship == "identical") {
    changed_[device.name].clear();
    result.action = "changed nothing";
  } else if (relationship == "remote-ahead" ||
             (relationship == "merge-ready" && over.merged && over.writer != device.name)) {
    // A merge-ready file is taken whole if it is itself a merge by another device. For device A, a
    // merged file written by B is adopted, while one written by A, or one not merged, goes on to
    // resolve.
    adopt(device, over.text);
    changed_[device.name].clear();
    result.action = "adopted the store's file";
  } else if (relationship == "local-ahead") {
    result.write = seal(device, over);
    result.action = "sealed its session to write";
  } else {
    result.write = resolve(device, over.text, over.version, choices_for(device, reviewed, over.text, false),
                           flag_member(reviewed, "credentialWrapConflict"), false);
    result.action = "resolved with the store's file to write";
    checkpoint(device, CrashPoint::after_resolve);
  }
  return result;
}

// A refused write keeps the marks, so the next choices_for still knows which records this device
// changed.
bool PreviousHost::deliver(Device& device, Store& store, PendingWrite write) {
  if (!UnpairedHost::deliver(device, store, std::move(write))) return false;
  changed_[device.name].clear();
  return true;
}

// The previous advice knew no second copies: it merged one like the store's
// file and wrote the result to the store.
bool PreviousHost::merge_copy(Device& device, const SecureString& copy, const Store& store,
                              std::optional<PendingWrite>& write) {
  // An exchange first, as the documented recipe does.
  const std::optional<JsonValue> copy_review = exchange_and_review_copy(device, copy);
  if (!copy_review) return false;
  const JsonValue& reviewed = *copy_review;
  const std::string_view relationship = text_member(reviewed, "relationship");
  if (relationship == "identical" || relationship == "local-ahead") return true;
  if (relationship == "remote-ahead") {
    adopt(device, copy);
    return true;
  }
  // The merge is with the copy, but the write is meant for the store and so carries the store's
  // current version.
  write = resolve(device, copy, store.current().version, choices_for(device, reviewed, copy, true),
                  flag_member(reviewed, "credentialWrapConflict"), true);
  return true;
}

// Uses the marks in place of a base: with item:1 marked and conflicts on item:1 and item:2, the
// user is asked about item:1, and item:2 takes remote unasked.
JsonValue PreviousHost::choices_for(Device& device, const JsonValue& review, const SecureString& other,
                                    bool about_copy) {
  JsonValue choices{JsonObject()};
  const std::set<std::string, std::less<>>& changed = changed_[device.name];
  for (const JsonValue& conflict : array_member(review, "recordConflicts")) {
    const std::string key = conflict_key(conflict);
    std::string_view side = kRemote;
    if (changed.contains(key)) {
      // Opened only for a marked conflict. Both records are read into strings of their own before
      // the handle is locked, and the question uses those.
      const SecureString other_handle = open_aside(device, other);
      const SecureString local = read_record(library(), device.handle.view(), key);
      const SecureString remote = read_record(library(), other_handle.view(), key);
      lock_aside(other_handle);
      if (ask_record(Question{device, key, local.view(), remote.view(), about_copy})) side = kLocal;
    }
    choices.as_object()->set(text_member(conflict, "id"), JsonValue(side));
  }
  return choices;
}

}  // namespace tolvane::sync_simulation
