#include "host.hpp"

#include <utility>

#include "records.hpp"

namespace tolvane::sync_simulation {
namespace {

constexpr std::string_view kLocal = "local";
constexpr std::string_view kRemote = "remote";

bool flag_member(const JsonValue& value, std::string_view name) {
  const bool* flag = member(value, name).as_bool();
  if (flag == nullptr) throw Fault("the member " + std::string(name) + " is not a boolean");
  return *flag;
}

}  // namespace

Store::Store(SecureString first) {
  current_.text = first.clone();
  current_.version = 1;
  history_.push_back(std::move(first));
}

bool Store::write(std::uint64_t over_version, SecureString text, bool merged, std::string_view writer) {
  if (over_version != current_.version) return false;
  current_ = StoreFile{text.clone(), current_.version + 1, merged, std::string(writer)};
  history_.push_back(std::move(text));
  return true;
}

Host::Host(Library& library, Recipe recipe, AskUser ask) : library_(library), recipe_(recipe), ask_(std::move(ask)) {}

void Host::open(Device& device, const SecureString& file, bool by_password) {
  const JsonValue opened =
      by_password || device.enrollment.empty()
          ? library_.call("vault.unlock",
                          Payload().text("encryptedVault", file.view()).text("password", kVaultPassword))
          : library_.call(
                "deviceUnlock.unlock",
                Payload().text("encryptedVault", file.view()).text("enrollmentBase64", device.enrollment.view()));
  device.handle = secret_member(opened, "sessionHandle");
}

void Host::lock(Device& device, bool discard_changes) {
  library_.call("vault.lock",
                Payload().text("sessionHandle", device.handle.view()).flag("discardChanges", discard_changes));
  device.handle = SecureString();
}

void Host::save_locally(Device& device) {
  const JsonValue saved = library_.call("vault.prepareSave", Payload().text("sessionHandle", device.handle.view()));
  library_.call(
      "vault.confirmPersisted",
      Payload().text("sessionHandle", device.handle.view()).text("saveToken", text_member(saved, "saveToken")));
  device.local_file = secret_member(saved, "encryptedVault");
}

void Host::enroll(Device& device) {
  const JsonValue enrolled =
      library_.call("deviceUnlock.enroll", Payload().text("sessionHandle", device.handle.view()));
  device.enrollment = secret_member(enrolled, "enrollmentBase64");
}

JsonValue Host::review(const Device& device, const SecureString& other) {
  JsonValue reviewed = library_.call(
      "sync.review", Payload().text("sessionHandle", device.handle.view()).text("encryptedRemote", other.view()));
  // The simulated devices neither change the password nor revoke devices.
  if (flag_member(reviewed, "credentialWrapConflict") || flag_member(reviewed, "localDeviceRevoked")) {
    throw Fault("a review shows a credential wrap conflict or a revoked device");
  }
  return reviewed;
}

// Whether the session holds anything the device's base lacks: an edit, or a
// merged file not yet stored.
bool Host::holds_own_changes(const Device& device) {
  return text_member(review(device, device.base), "relationship") != "identical";
}

void Host::adopt(Device& device, const SecureString& file) {
  lock(device, true);
  open(device, file);
  device.local_file = file.clone();
  device.base = file.clone();
  device.changed.clear();
}

PendingWrite Host::store_session(Device& device, const StoreFile& over) {
  const JsonValue saved = library_.call("vault.prepareSave", Payload().text("sessionHandle", device.handle.view()));
  return PendingWrite{secret_member(saved, "encryptedVault"), secret_member(saved, "saveToken"), over.version, false};
}

JsonValue Host::resolve_file(Device& device, const SecureString& other, JsonValue choices) {
  JsonValue resolution{JsonObject()};
  resolution.as_object()->set("recordChoices", std::move(choices));
  return library_.call("sync.resolve", Payload()
                                           .text("sessionHandle", device.handle.view())
                                           .text("encryptedRemote", other.view())
                                           .value("resolution", std::move(resolution)));
}

PendingWrite Host::resolve(Device& device, const StoreFile& over, JsonValue choices) {
  const JsonValue merged = resolve_file(device, over.text, std::move(choices));
  // The session now holds the store's file and its own changes on top.
  if (recipe_ == Recipe::documented) device.base = over.text.clone();
  return PendingWrite{secret_member(merged, "encryptedVault"), secret_member(merged, "saveToken"), over.version, true};
}

// A session of its own on `file`, to read records from; the caller locks it.
SecureString Host::open_aside(const Device& device, const SecureString& file) {
  Device aside;
  aside.enrollment = device.enrollment.clone();
  open(aside, file);
  return std::move(aside.handle);
}

JsonValue Host::choices_for(const Device& device, const JsonValue& review, const SecureString& other, bool about_copy) {
  JsonValue choices{JsonObject()};
  const JsonArray& conflicts = array_member(review, "recordConflicts");
  if (conflicts.empty()) return choices;
  const bool documented = recipe_ == Recipe::documented;
  SecureString other_handle = open_aside(device, other);
  SecureString base_handle = documented ? open_aside(device, device.base) : SecureString();
  for (const JsonValue& conflict : conflicts) {
    const std::string key = conflict_key(conflict);
    const SecureString local = read_record(library_, device.handle.view(), key);
    const SecureString remote = read_record(library_, other_handle.view(), key);
    std::string_view side;
    if (documented) {
      // Compared with the base, the file both sides last agreed on: the side
      // that still holds the base's record has nothing new on it.
      const SecureString base = read_record(library_, base_handle.view(), key);
      if (!about_copy && local == base) {
        side = kRemote;
      } else if (remote == base) {
        side = kLocal;
      } else if (local == remote) {
        side = kRemote;  // read alike, such as an item both sides purged
      } else {
        side = ask_(Question{device, key, local.view(), remote.view(), about_copy}) ? kLocal : kRemote;
      }
    } else if (!device.changed.contains(key)) {
      side = kRemote;
    } else {
      side = ask_(Question{device, key, local.view(), remote.view(), about_copy}) ? kLocal : kRemote;
    }
    choices.as_object()->set(text_member(conflict, "id"), JsonValue(side));
  }
  for (SecureString* handle : {&other_handle, &base_handle}) {
    if (!handle->empty()) library_.call("vault.lock", Payload().text("sessionHandle", handle->view()));
  }
  return choices;
}

ExchangeResult Host::exchange(Device& device, const Store& store) {
  ++exchanges_;
  const StoreFile& over = store.current();
  const JsonValue reviewed = review(device, over.text);
  ExchangeResult result{std::string(text_member(reviewed, "relationship")), std::nullopt};
  const std::string& relationship = result.relationship;
  if (relationship == "identical") {
    device.base = over.text.clone();
    device.changed.clear();
  } else if (relationship == "remote-ahead") {
    adopt(device, over.text);
  } else if (relationship == "local-ahead") {
    result.write = store_session(device, over);
  } else if (recipe_ == Recipe::documented && !holds_own_changes(device)) {
    // Nothing of this device's own is undelivered: the store's file holds
    // everything the session does.
    adopt(device, over.text);
  } else if (recipe_ == Recipe::previous && relationship == "merge-ready" && over.merged &&
             over.writer != device.name) {
    adopt(device, over.text);
  } else {
    result.write = resolve(device, over, choices_for(device, reviewed, over.text, false));
  }
  return result;
}

bool Host::deliver(Device& device, Store& store, PendingWrite write) {
  if (!store.write(write.over_version, write.file.clone(), write.merged, device.name)) {
    return false;
  }
  library_.call("vault.confirmPersisted",
                Payload().text("sessionHandle", device.handle.view()).text("saveToken", write.save_token.view()));
  device.local_file = write.file.clone();
  device.base = std::move(write.file);
  device.changed.clear();
  return true;
}

std::optional<PendingWrite> Host::merge_copy(Device& device, const SecureString& copy, const Store& store) {
  const JsonValue reviewed = review(device, copy);
  const std::string_view relationship = text_member(reviewed, "relationship");
  if (relationship == "identical" || relationship == "local-ahead") return std::nullopt;
  if (recipe_ == Recipe::previous) {
    if (relationship == "remote-ahead") {
      adopt(device, copy);
      return std::nullopt;
    }
    StoreFile over{copy.clone(), store.current().version, false, {}};
    return resolve(device, over, choices_for(device, reviewed, copy, true));
  }
  const JsonValue merged = resolve_file(device, copy, choices_for(device, reviewed, copy, true));
  // Kept on the device until the next exchange delivers it.
  library_.call(
      "vault.confirmPersisted",
      Payload().text("sessionHandle", device.handle.view()).text("saveToken", text_member(merged, "saveToken")));
  device.local_file = secret_member(merged, "encryptedVault");
  return std::nullopt;
}

}  // namespace tolvane::sync_simulation
