// The recipe of docs/operations.md, "Syncing devices": a device stores its own
// file and the base beside it as one pair, and compares the session's content
// only against the base that belongs to it.
#include <set>
#include <utility>

#include "host_recipes.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";

}  // namespace

void DocumentedHost::store_pair(Device& device, SecureString file, const SecureString& base) {
  store_file(device, std::move(file), &base, true);
}

void DocumentedHost::note_changes(Device& device, const std::vector<std::string>& keys, const Records& before,
                                  const Records& after) {
  for (const std::string& key : keys) {
    const Members was = split_members(key, record_text(before, key));
    const Members now = split_members(key, record_text(after, key));
    std::set<std::string, std::less<>> paths;
    for (const auto& entry : was) paths.insert(entry.first);
    for (const auto& entry : now) paths.insert(entry.first);
    for (const std::string& path : paths) {
      const std::string_view value = member_value(was, path);
      if (value != member_value(now, path)) device.journal.note(key, path, value);
    }
  }
}

DocumentedHost::JournaledRecords DocumentedHost::journaled_records(const Device& device, std::string_view handle) {
  JournaledRecords records;
  for (const std::string& key : device.journal.keys()) {
    records.emplace(key, split_members(key, read_record(library(), handle, key).view()));
  }
  return records;
}

void DocumentedHost::prune_journal(Device& device, const JournaledRecords& base) {
  for (const auto& [key, members] : base) {
    device.journal.keep_differing(key, split_members(key, read_record(library(), device.handle.view(), key).view()),
                                  members);
  }
}

void DocumentedHost::prune_journal(Device& device, const SecureString& base) {
  if (device.journal.empty()) return;
  const SecureString base_handle = open_aside(device, base);
  const JournaledRecords at_base = journaled_records(device, base_handle.view());
  lock_aside(base_handle);
  prune_journal(device, at_base);
}

void DocumentedHost::start(Device& device, bool by_password) {
  device.session_base = device.disk.base.clone();
  device.journal = device.disk.journal.stored();
  if (open(device, device.disk.file, by_password)) join(device);
}

void DocumentedHost::join(Device& device) {
  const PendingWrite sealed = seal(device, StoreFile{});
  store_pair(device, sealed.file.clone(), device.session_base);
  confirm(device, sealed.save_token.view());
  enroll(device);
}

void DocumentedHost::open_session(Device& device, const SecureString& file, bool by_password) {
  lock(device, true);
  if (open(device, file, by_password)) join(device);
}

void DocumentedHost::save_locally(Device& device) {
  const PendingWrite sealed = seal(device, StoreFile{});
  store_pair(device, sealed.file.clone(), device.session_base);
  confirm(device, sealed.save_token.view());
}

void DocumentedHost::adopt(Device& device, const SecureString& file) {
  device.session_base = file.clone();
  device.journal.clear();
  lock(device, true);
  const bool by_password = open(device, file);
  store_pair(device, file.clone(), file);
  if (by_password) join(device);
}

ExchangeResult DocumentedHost::exchange(Device& device, const Store& store) {
  count_exchange();
  const StoreFile& over = store.current();
  const JsonValue reviewed = review(device, over.text);
  checkpoint(device, CrashPoint::after_review);
  ExchangeResult result{std::string(text_member(reviewed, "relationship")), std::nullopt};
  const std::string& relationship = result.relationship;
  if (flag_member(reviewed, "localDeviceRevoked")) {
    result.write = rejoin_after_revocation(device, over);
  } else if (relationship == "identical") {
    device.session_base = over.text.clone();
    device.journal.clear();
    store_pair(device, over.text.clone(), over.text);
  } else if (relationship == "remote-ahead") {
    adopt(device, over.text);
  } else if (relationship == "local-ahead") {
    result.write = seal(device, over);
    // The session holds the store's file and its own changes on top.
    if (over.text != device.session_base) prune_journal(device, over.text);
    device.session_base = over.text.clone();
  } else if (text_member(review(device, device.session_base), "relationship") == "identical") {
    // Nothing of the session's own is missing from the store's file.
    adopt(device, over.text);
  } else {
    result.write = resolve_with(device, reviewed, over.text, device.session_base, false);
    checkpoint(device, CrashPoint::after_resolve);
    result.write->over_version = over.version;
    // The session now holds the store's file and its own changes on top.
    prune_journal(device, over.text);
    device.session_base = over.text.clone();
  }
  // The file to write belongs with the store's file it was compared against.
  if (result.write) result.write->base = over.text.clone();
  return result;
}

bool DocumentedHost::deliver(Device& device, Store& store, PendingWrite write) {
  // Stored on the device before the store sees it: a restart then opens the
  // content the store may already hold, with the base that content belongs to.
  store_pair(device, write.file.clone(), write.base);
  if (!store.write(write.over_version, write.file.clone(), write.merged, device.name)) return false;
  checkpoint(device, CrashPoint::after_store_accepted);
  confirm(device, write.save_token.view());
  checkpoint(device, CrashPoint::after_confirm);
  device.session_base = write.file.clone();
  device.journal.clear();
  store_pair(device, write.file.clone(), write.file);
  if (device.disk.enrollment.empty()) enroll(device);
  return true;
}

PendingWrite DocumentedHost::rejoin_after_revocation(Device& device, const StoreFile& over) {
  // What the session holds goes to the device's disk first, beside its base.
  save_locally(device);
  // The store's file opened with the password: a device of its own.
  lock(device);
  open(device, over.text, true);
  device.session_base = over.text.clone();
  // The own file merged in as a second side, read against the base stored with it.
  const SecureString own = device.disk.file.clone();
  const JournaledRecords at_store = journaled_records(device, device.handle.view());
  const JsonValue reviewed = review(device, own);
  const std::string_view relationship = text_member(reviewed, "relationship");
  PendingWrite write = relationship == "identical" || relationship == "local-ahead"
                           ? seal(device, over)
                           : resolve_with(device, reviewed, own, device.disk.base, false, true);
  checkpoint(device, CrashPoint::after_resolve);
  write.over_version = over.version;
  prune_journal(device, at_store);
  // The old enrolment opens no file from now on; the device enrols again
  // once the store holds its new device.
  device.disk.enrollment = SecureString();
  return write;
}

bool DocumentedHost::merge_copy(Device& device, const SecureString& copy, const Store& store,
                                std::optional<PendingWrite>& write) {
  const JsonValue reviewed = review(device, copy);
  if (flag_member(reviewed, "localDeviceRevoked")) return false;
  const std::string_view relationship = text_member(reviewed, "relationship");
  if (relationship == "identical" || relationship == "local-ahead") return true;
  // Never adopted, never a base, whatever the review answers.
  PendingWrite merged = resolve_with(device, reviewed, copy, device.session_base, true);
  checkpoint(device, CrashPoint::after_resolve);
  store_pair(device, merged.file.clone(), device.session_base);
  confirm(device, merged.save_token.view());
  // The copy's values read as the session's own until the store holds them:
  // an exchange at once, before the user undoes one of them unseen.
  write = exchange(device, store).write;
  return true;
}

PendingWrite DocumentedHost::resolve_with(Device& device, const JsonValue& review, const SecureString& other,
                                          const SecureString& base, bool second_copy, bool journal_of_other) {
  // The other file and the base, each in a session of its own to read from.
  const bool wrap_differs = flag_member(review, "credentialWrapConflict");
  const bool conflicts = !array_member(review, "recordConflicts").empty();
  const SecureString other_handle = conflicts ? open_aside(device, other) : SecureString();
  const SecureString base_handle = conflicts || wrap_differs ? open_aside(device, base) : SecureString();
  const ConflictAnswers answers =
      ConflictAnswers::decide(library(), ThreeSessions{device.handle.view(), other_handle.view(), base_handle.view()},
                              review, second_copy, device.name, events().ask_member, device.journal, journal_of_other);
  JsonValue resolution{JsonObject()};
  resolution.as_object()->set("recordChoices", answers.record_choices());
  if (wrap_differs) {
    resolution.as_object()->set("credentialWrapChoice",
                                JsonValue(wrap_choice(device, other, base, base_handle, second_copy)));
  }
  lock_aside(other_handle);
  lock_aside(base_handle);
  const JsonValue merged = resolve_file(device, other, std::move(resolution));
  PendingWrite write{secret_member(merged, "encryptedVault"), secret_member(merged, "saveToken"), 0, true,
                     SecureString()};
  // The members kept from the side not answered, written on top: the file
  // to store is sealed again.
  if (answers.write_members(library(), device.handle.view(), carried_counter())) {
    PendingWrite sealed = seal(device, StoreFile{});
    write.file = std::move(sealed.file);
    write.save_token = std::move(sealed.save_token);
  }
  return write;
}

// The credential wraps read three ways, like a record: a review against the
// base tells whether the session kept the base's wrap, and a review of the
// other file from a session on the base whether that file kept it.
std::string_view DocumentedHost::wrap_choice(Device& device, const SecureString& other, const SecureString& base,
                                             const SecureString& base_handle, bool second_copy) {
  if (!second_copy && !flag_member(review(device, base), "credentialWrapConflict")) return kRemote;
  const JsonValue other_against_base = library().call(
      "sync.review", Payload().text("sessionHandle", base_handle.view()).text("encryptedRemote", other.view()));
  if (!flag_member(other_against_base, "credentialWrapConflict")) return kLocal;
  return events().ask_wrap(WrapQuestion{device, other, second_copy}) ? kLocal : kRemote;
}

}  // namespace tolvane::sync_simulation
