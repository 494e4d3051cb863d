#include "world.hpp"

#include <algorithm>
#include <utility>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault_file/file_v3.hpp"
#include "host_recipes.hpp"
#include "platform/reopening_bound.hpp"
#include "support/json/json_reader.hpp"

namespace tolvane::sync_simulation {
namespace {

Records clone_records(const Records& records) {
  Records copy;
  for (const auto& [key, text] : records) copy.emplace(key, text.clone());
  return copy;
}

// The id of the first record of `prefix` whose JSON has the name `name`.
std::string id_named(const Records& records, std::string_view prefix, std::string_view name) {
  for (const auto& [key, text] : records) {
    if (!key.starts_with(prefix) || text == kAbsent) continue;
    const auto parsed = parse_json_value(text.view());
    const JsonValue* found = parsed ? parsed->find("name") : nullptr;
    const SecureString* found_name = found ? found->as_string() : nullptr;
    if (found_name != nullptr && *found_name == name) return key.substr(prefix.size());
  }
  throw Fault("no record is named " + std::string(name));
}

}  // namespace

std::size_t file_digest(const SecureString& file) { return std::hash<std::string_view>{}(file.view()); }

Setup make_setup(Library& library, int devices, RandomSource& random) {
  // The cheapest key derivation the format accepts keeps each password
  // opening quick; everything after it goes through the request function.
  const auto document = core::parse_vault_plaintext(
      R"({"version":1,"id":"doc-sim","createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z"})");
  auto vault = core::detail::create_vault_v3_with({3, 65'536, 1, 19}, document.value(), as_bytes(kVaultPassword),
                                                  std::nullopt, std::nullopt, platform::kLibraryReopeningBound, random);
  if (!vault) throw Fault("the starting vault could not be made");
  Setup setup;
  core::write_vault_file_v3_json(vault->file, setup.file);
  for (int index = 0; index < devices; ++index) {
    // Each device joins with the password: its session seals its grant, the
    // file is stored, and the device enrols.
    const JsonValue opened = library.call(
        "vault.unlock", Payload().text("encryptedVault", setup.file.view()).text("password", kVaultPassword));
    const SecureString handle = secret_member(opened, "sessionHandle");
    const auto session = [&] { return Payload().text("sessionHandle", handle.view()); };
    const JsonValue saved = library.call("vault.prepareSave", session());
    library.call("vault.confirmPersisted", session().text("saveToken", text_member(saved, "saveToken")));
    setup.file = secret_member(saved, "encryptedVault");
    setup.enrollments.push_back(secret_member(library.call("deviceUnlock.enroll", session()), "enrollmentBase64"));
    library.call("vault.lock", session());
  }
  return setup;
}

World::World(Library& library, Recipe recipe, const Setup& setup, std::string label, int devices, std::uint64_t seed,
             const Start& start)
    : library_(library),
      recipe_(recipe),
      label_(std::move(label)),
      host_(make_host(recipe, library,
                      HostEvents{[this](const Question& question) {
                                   const bool keep_local = ask(question);
                                   if (trace_ != nullptr) {
                                     trace(index_of(question.device),
                                           "asked about " + std::string(question.record) +
                                               (keep_local ? "; keeps its own side" : "; keeps the other side"));
                                   }
                                   return keep_local;
                                 },
                                 [this](const MemberQuestion& question) {
                                   const bool keep_local = ask_member(question);
                                   if (trace_ != nullptr) trace_question(question, keep_local);
                                   return keep_local;
                                 },
                                 [this](const WrapQuestion& question) { return ask_wrap(question); },
                                 [this](const Device& device, CrashPoint at) { return dies(device, at); },
                                 [this](const Device& device) {
                                   if (const std::size_t index = index_of(device); index < unsaved_.size()) {
                                     unsaved_[index] = false;
                                     // The store's file itself, or content made over the device's base.
                                     const SecureString& store = store_->current().text;
                                     disk_base_[index] = device.disk.file == store ? file_digest(store) : base_[index];
                                   }
                                 },
                                 [this](Device& device) {
                                   const std::size_t index = index_of(device);
                                   sync(index);
                                   // A host that died in that exchange restarted, and merges the copy now.
                                   if (down(index)) restart(index);
                                   merging_copy_ = index;
                                   file_before_copy_ = file_digest(devices_.at(index).disk.file);
                                   exchanges_after_copy_sync_ = host_->exchanges();
                                 },
                                 [this](const Device& device, std::string_view relationship) {
                                   ++tally_.copy_reviews;
                                   if (relationship == "remote-ahead") ++tally_.copies_remote_ahead;
                                   if (trace_ != nullptr) {
                                     trace(index_of(device), "reviews a second copy: " + std::string(relationship));
                                   }
                                 }})),
      random_(seed) {
  const JsonValue opened = library_.call(
      "deviceUnlock.unlock",
      Payload().text("encryptedVault", setup.file.view()).text("enrollmentBase64", setup.enrollments.at(0).view()));
  const SecureString maker = secret_member(opened, "sessionHandle");
  start(library_, maker.view());
  const JsonValue saved = library_.call("vault.prepareSave", Payload().text("sessionHandle", maker.view()));
  library_.call("vault.lock", Payload().text("sessionHandle", maker.view()).flag("discardChanges", true));
  const SecureString first = secret_member(saved, "encryptedVault");
  store_.emplace(first.clone());
  for (int index = 0; index < devices; ++index) {
    Device device;
    device.name = std::string(1, static_cast<char>('A' + index));
    device.disk =
        DeviceDisk{first.clone(), first.clone(), setup.enrollments.at(static_cast<std::size_t>(index)).clone(), {}};
    devices_.push_back(std::move(device));
    unsaved_.push_back(false);
    restarted_.push_back(0);
    answered_away_.emplace_back();
    accepted_.emplace_back();
    base_.push_back(file_digest(first));
    disk_base_.push_back(base_.back());
    agreed_since_.push_back(0);
    crash_at_.emplace_back();
    down_for_.push_back(0);
    offline_for_.push_back(0);
    users_.push_back(UserKind::later);
    while_down_.emplace_back();
    pending_.emplace_back();
    held_copies_.emplace_back();
    copy_merged_before_death_.emplace_back();
    merging_again_since_.emplace_back();
    seen_.emplace_back();
    host_->start(devices_.back(), false);
    seen_.back() = read_records(library_, devices_.back().handle.view());
  }
  truth_.start(seen_.front());
  remember_file(first, seen_.front());
  // Every device's base is the first file.
  for (std::size_t index = 0; index < devices_.size(); ++index) refresh(index, false);
}

World::~World() {
  try {
    library_.call("system.lockAll", Payload());
  } catch (const Fault&) {
    // The run has failed already; nothing more to close.
  }
}

std::size_t World::pick(std::size_t count) { return static_cast<std::size_t>(random_() % count); }

std::size_t World::index_named(std::string_view name) const {
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    if (devices_[index].name == name) return index;
  }
  throw Fault("no device is named " + std::string(name));
}

std::size_t World::index_of(const Device& device) const {
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    if (&devices_[index] == &device) return index;
  }
  return devices_.size();
}

void World::remember_file(const SecureString& file, const Records& records, std::string_view writer) {
  file_records_.insert_or_assign(file_digest(file), clone_records(records));
  truth_.note_file(file_digest(file), writer, records);
}

bool World::dies(const Device& device, CrashPoint at) {
  const std::size_t index = index_of(device);
  if (index >= devices_.size() || crash_at_[index] != at || unsaved_[index]) return false;
  crash_at_[index].reset();
  return true;
}

void World::arm_crash(std::size_t index, CrashPoint at, std::function<void()> while_down) {
  crash_at_.at(index) = at;
  while_down_.at(index) = std::move(while_down);
}

void World::died(std::size_t index) {
  ++tally_.crashes;
  crash_at_[index].reset();
  pending_[index].reset();
  merging_copy_.reset();
  if (!stay_down_) {
    restart(index);
    return;
  }
  // Other devices edit and sync meanwhile.
  down_for_[index] = 3 + static_cast<int>(pick(12));
  store_version_at_death_.insert_or_assign(index, store_->current().version);
}

// The device starts again from what its disk holds.
void World::restart(std::size_t index) {
  down_for_[index] = 0;
  if (const auto at = store_version_at_death_.find(index); at != store_version_at_death_.end()) {
    if (at->second != store_->current().version) ++tally_.restarts_behind;
    store_version_at_death_.erase(at);
  }
  base_[index] = disk_base_[index];
  if (const std::function<void()> meanwhile = std::exchange(while_down_[index], {})) meanwhile();
  host_->start(devices_[index], false);
  if (const std::optional<std::size_t> copy = std::exchange(copy_merged_before_death_[index], std::nullopt)) {
    // Its own file holds the merge of a second copy it stored before it
    // died: the merge's repairs of the tree are met here, against the copy
    // ("fixed case: a folder moved, in a second copy, under a folder deleted
    // since, its merge stored before the host died and stayed down").
    refresh(index, true, *copy);
    truth_.note_copy_merged(devices_[index].name, *copy);
  } else {
    // It opened its own file, which merged nothing: a folder the file lacks
    // may be one the device has yet to receive.
    refresh(index, false);
  }
  // A host that starts again syncs before its user goes on: the store may
  // hold the file it was writing when it died.
  ++restarted_[index];
  sync(index);
  --restarted_[index];
  merge_held_copies(index);
}

void World::merge_held_copies(std::size_t index) {
  while (!held_copies_[index].empty() && !down(index) && offline_for_[index] == 0) {
    if (devices_[index].handle.empty()) open(index);
    if (down(index)) break;
    const HeldCopy held = std::move(held_copies_[index].back());
    held_copies_[index].pop_back();
    const auto since = std::exchange(merging_again_since_[index], held.answers_before);
    merge_copy(index, held.copy);
    merging_again_since_[index] = since;
  }
}

bool World::survive(std::size_t index, const std::function<void()>& step) {
  const std::size_t answers_before = answers_.size();
  const auto step_over = [&] {
    if (--steps_under_way_ != 0) return;
    std::vector<Answer> given = std::move(answers_);
    answers_.clear();
    for (const Answer& given_one : given) given_one.record();
  };
  ++steps_under_way_;
  try {
    step();
    step_over();
    return true;
  } catch (const Died& died_at) {
    if (trace_ != nullptr) {
      trace(index, "dies " + crash_point_name(died_at.at) +
                       (stay_down_ ? "; stays down for a while" : "; restarts from its disk"));
    }
    // Answers neither the device's own file nor the store took since, and
    // that the host did not store on its disk apart.
    const std::size_t disk = file_digest(devices_.at(index).disk.file);
    disk_at_death_ = disk;
    const std::uint64_t version = store_->current().version;
    if (devices_.at(index).disk.answers.empty()) {
      answers_.erase(
          std::remove_if(answers_.begin() + static_cast<std::ptrdiff_t>(answers_before), answers_.end(),
                         [&](const Answer& given) { return given.disk == disk && given.version == version; }),
          answers_.end());
    }
    step_over();
    died(index);
    return false;
  }
}

void World::answer(std::size_t index, std::function<void()> record) {
  if (steps_under_way_ == 0) {
    record();
  } else {
    answers_.push_back(Answer{std::move(record), file_digest(devices_.at(index).disk.file), store_->current().version});
  }
}

void World::open(std::size_t index) {
  if (down(index)) return;
  if (trace_ != nullptr) trace(index, "opens its own file");
  survive(index, [&] { host_->start(devices_.at(index), false); });
}

bool World::change(std::size_t index, std::string_view operation, const std::function<void(std::string_view)>& act) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index);
  if (down(index)) return false;
  act(device.handle.view());
  Records after = read_records(library_, device.handle.view());
  const std::vector<std::string> keys = truth_.record(seen_.at(index), after, device.name, operation);
  if (trace_ != nullptr) trace_change(index, operation, keys, seen_.at(index), after);
  host_->note_changes(device, keys, seen_.at(index), after);
  if (!keys.empty()) unsaved_[index] = true;
  seen_.at(index) = std::move(after);
  return !keys.empty();
}

void World::exchange(std::size_t index) {
  if (devices_.at(index).handle.empty()) open(index);
  if (down(index) || offline_for_[index] > 0) return;
  const std::size_t read = file_digest(store_->current().text);
  const std::size_t answers_before = answers_.size();
  // Every exchange that ends leaves the store's file it read as the device's base.
  if (survive(index, [&] {
        ExchangeResult result = host_->exchange(devices_.at(index), *store_);
        if (trace_ != nullptr) trace_exchange(index, result);
        pending_.at(index) = std::move(result.write);
      })) {
    base_.at(index) = read;
  }
  // An exchange within a longer step (the sync of a second copy's merge)
  // has its answers noted as any exchange's are, once it is over: the
  // repairs its merge made follow them ("fixed case: an item restored into
  // a folder deleted on a device that merges a second copy, kept there by
  // its user's answer").
  if (answers_.size() > answers_before) {
    std::vector<Answer> given(std::make_move_iterator(answers_.begin() + static_cast<std::ptrdiff_t>(answers_before)),
                              std::make_move_iterator(answers_.end()));
    answers_.resize(answers_before);
    for (const Answer& given_one : given) given_one.record();
  }
  refresh(index, true);
}

void World::deliver_pending(std::size_t index) {
  if (!pending_.at(index)) return;
  Device& device = devices_.at(index);
  if (down(index)) return;
  PendingWrite write = std::move(*pending_.at(index));
  pending_.at(index).reset();
  SecureString file = write.file.clone();
  bool accepted = false;
  // Known before it is sent: the device may die once the store has taken it.
  remember_file(file, seen_.at(index), device.name);
  const std::uint64_t over_version = write.over_version;
  const bool survived = survive(index, [&] { accepted = host_->deliver(device, *store_, std::move(write)); });
  // The store may have taken it although the device died after.
  if (store_->current().text == file) accepted_[index].emplace_back(answers_given_, file_digest(file));
  if (!survived) return;
  if (trace_ != nullptr) {
    trace(index, "writes over version " + std::to_string(over_version) + ": " +
                     (accepted ? "accepted"
                               : "refused, the store is at version " + std::to_string(store_->current().version)));
  }
  if (accepted) {
    base_[index] = file_digest(file);
    refresh(index, true);
    remember_file(file, seen_.at(index), device.name);
    return;
  }
  // Refused: the store moved on. Some synced folders keep the refused file
  // beside the store's as a conflicted copy; the device starts over.
  if (refused_writes_kept_ && pick(8) == 0) {
    if (trace_ != nullptr) trace(index, "leaves the refused file beside the store's as a second copy");
    copies_.push_back(std::move(file));
  }
  exchange(index);
}

void World::sync(std::size_t index) {
  if (down(index) || offline_for_[index] > 0) return;
  if (!pending_.at(index)) exchange(index);
  while (pending_.at(index)) deliver_pending(index);
  refresh(index, true);
}

void World::save_locally(std::size_t index) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index);
  if (down(index)) return;
  if (trace_ != nullptr) trace(index, "saves on its own disk");
  // The file may turn up later as a second copy.
  if (survive(index, [&] { host_->save_locally(device); }))
    remember_file(device.disk.file, seen_.at(index), device.name);
}

void World::merge_copy(std::size_t index, const SecureString& copy, bool deliver) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index);
  // A host that cannot reach the store keeps the copy for later.
  if (down(index) || offline_for_[index] > 0) {
    copies_.push_back(copy.clone());
    return;
  }
  if (trace_ != nullptr) trace(index, "merges a second copy");
  file_before_copy_ = file_digest(device.disk.file);
  const std::uint64_t answers_before = merging_again_since_[index].value_or(answers_given_);
  bool merged = false;
  exchanges_after_copy_sync_ = host_->exchanges();
  merging_copy_ = index;
  copy_merged_ = file_digest(copy);
  const bool died_merging =
      !survive(index, [&] { merged = host_->merge_copy(device, copy, *store_, pending_.at(index)); });
  if (died_merging) {
    // Merged only once the merge is stored on the device.
    merged = disk_at_death_ != file_before_copy_;
  } else if (host_->exchanges() != exchanges_after_copy_sync_) {
    // The host exchanged with the store once the copy was merged: nothing
    // changed the store's file since that exchange read it.
    base_[index] = file_digest(store_->current().text);
  }
  merging_copy_.reset();
  copy_merged_.reset();
  if (trace_ != nullptr) {
    trace(index, merged         ? "has merged the copy"
                 : died_merging ? "keeps the copy it took, to merge once it is back"
                                : "keeps the copy for later");
  }
  if (!merged && died_merging) held_copies_[index].push_back(HeldCopy{copy.clone(), answers_before});
  if (!merged && !died_merging) copies_.push_back(copy.clone());
  if (merged && !down(index)) {
    // What the merge holds, before its delivery writes it.
    refresh(index, true, file_digest(copy));
    truth_.note_copy_merged(device.name, file_digest(copy));
  }
  // A host that stays down meets the merge it stored once it restarts.
  if (merged && down(index)) copy_merged_before_death_[index] = file_digest(copy);
  while (deliver && pending_.at(index)) deliver_pending(index);
  refresh(index, true);
  // A host that died merging it and is back already.
  if (died_merging && !merged && !down(index)) merge_held_copies(index);
}

void World::merge_copies_found(std::size_t index) {
  std::vector<SecureString> found = std::move(copies_);
  copies_.clear();
  for (const SecureString& copy : found) merge_copy(index, copy);
}

bool World::revoke(std::size_t by, std::size_t index) {
  Device& revoking = devices_.at(by);
  Device& revoked = devices_.at(index);
  if (revoking.handle.empty()) open(by);
  if (revoked.handle.empty()) open(index);
  if (down(by) || down(index)) return false;
  const std::string device_id = host_->device_id(revoked);
  const Reply reply = library_.try_call(
      "deviceEnrollment.revoke", Payload().text("sessionHandle", revoking.handle.view()).text("deviceId", device_id));
  if (trace_ != nullptr) {
    trace(by, (reply.refused() ? "cannot revoke device " : "revokes device ") + revoked.name);
  }
  if (reply.refused()) return false;
  ++tally_.revocations;
  unsaved_[by] = true;
  return true;
}

void World::change_password(std::size_t index) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index);
  if (down(index)) return;
  if (trace_ != nullptr) trace(index, "changes the vault's password");
  host_->change_password(device, kChangedPassword);
  ++tally_.password_changes;
  password_changed_on_ = device.name;
  unsaved_[index] = true;
}

void World::join_by_password(std::size_t index) {
  Device& device = devices_.at(index);
  if (trace_ != nullptr) trace(index, "forgets its enrolment and joins with the password");
  if (!device.handle.empty()) host_->lock(device, true);
  device.disk.enrollment = SecureString();
  open(index);
  refresh(index, false);
}

void World::lose_disk(std::size_t index) {
  Device& device = devices_.at(index);
  if (trace_ != nullptr) trace(index, "loses its disk and starts again from the store's file");
  if (!device.handle.empty()) host_->lock(device, true);
  pending_.at(index).reset();
  base_.at(index) = disk_base_.at(index) = file_digest(store_->current().text);
  device.disk.file = store_->current().text.clone();
  device.disk.base = store_->current().text.clone();
  device.disk.journal = Journal();
  unsaved_.at(index) = false;
  open(index);
  refresh(index, false);
}

// The device's disk is lost after a save; the file it held turns up later as
// a restored backup, and the device starts again from the store's file.
void World::lose_device(std::size_t index) {
  save_locally(index);
  if (down(index)) return;
  if (trace_ != nullptr) trace(index, "its file, saved before its disk is lost, turns up later as a second copy");
  copies_.push_back(devices_.at(index).disk.file.clone());
  lose_disk(index);
}

void World::step_downtime() {
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    if (down_for_[index] > 0 && --down_for_[index] == 0) restart(index);
    // Back online, the device exchanges at once.
    if (offline_for_[index] > 0 && --offline_for_[index] == 0) {
      sync(index);
      merge_held_copies(index);
    }
  }
}

void World::go_offline(std::size_t index) {
  offline_for_[index] = 5 + static_cast<int>(pick(20));
  ++tally_.offline_spells;
}

// Another device takes the store's newest file, changes something and saves
// it on its own disk, and its file is handed to this device outside the
// store. This device delivered what it held first: the copy is ahead of it.
void World::hand_over_copy(std::size_t index) {
  const std::size_t from = (index + 1 + pick(devices_.size() - 1)) % devices_.size();
  if (devices_[from].read_only || down(from) || offline_for_[from] > 0 || offline_for_[index] > 0) return;
  sync(index);
  while (pending_[from]) deliver_pending(from);
  sync(from);
  random_change(from);
  save_locally(from);
  if (down(from) || down(index)) return;
  merge_copy(index, devices_[from].disk.file.clone(), pick(2) == 0);
}

void World::run_random(int steps) {
  // A quarter of the runs have a device that only reads. Rarer, since each
  // derives keys from the password: a reader joining with the password, a
  // revocation (the revoked device rejoins with the password), a password
  // change; each drawn from bits of its own, as are two devices' crossed
  // folder moves.
  const std::uint64_t flavour = random_();
  const auto one_in = [flavour](int shift, std::uint64_t odds) { return (flavour >> shift) % odds == 0; };
  if (flavour % 4 == 1) devices_.back().read_only = true;
  if (one_in(52, 80)) {
    devices_.back().read_only = true;
    join_by_password(devices_.size() - 1);
  }
  // Mixed users: each device's user keeps the later change, the earlier
  // one, or answers at random, the kinds in turn from a drawn device on.
  // Otherwise every user keeps the later change.
  for (std::size_t index = 0; mixed_users_ && index < devices_.size(); ++index) {
    users_[index] = static_cast<UserKind>((index + (flavour >> 60)) % 3);
  }
  stay_down_ = true;
  const auto step_of = [&](bool drawn) { return drawn ? static_cast<int>(pick(static_cast<std::size_t>(steps))) : -1; };
  const int revocation_step = step_of(one_in(12, 8));
  const int password_step = step_of(one_in(40, 8));
  const int loop_step = step_of(one_in(24, 5));
  for (int step = 0; step < steps; ++step) {
    step_downtime();
    const std::size_t index = pick(devices_.size());
    Device& device = devices_[index];
    if (step == revocation_step) {
      // A device that holds an edit it has not delivered is revoked by another.
      const std::size_t other = (index + 1 + pick(devices_.size() - 1)) % devices_.size();
      for (const std::size_t involved : {index, other}) {
        if (down(involved)) restart(involved);
        while (pending_[involved]) deliver_pending(involved);
      }
      if (devices_[other].handle.empty()) open(other);
      random_change(other);
      save_locally(other);
      if (device.handle.empty()) open(index);
      if (revoke(index, other)) sync(index);
      continue;
    }
    if (step == password_step) {
      // The first device never only reads.
      if (down(0)) restart(0);
      while (pending_[0]) deliver_pending(0);
      change_password(0);
      continue;
    }
    if (step == loop_step) {
      cross_folder_moves(index);
      continue;
    }
    if (down(index)) continue;
    if (pending_[index]) {
      deliver_pending(index);
      continue;
    }
    if (device.handle.empty()) {
      open(index);
      refresh(index, false);
      continue;
    }
    if (pick(30) == 0) {
      arm_crash(index, static_cast<CrashPoint>(pick(8)));
      if (trace_ != nullptr) trace(index, "will die " + crash_point_name(*crash_at_[index]));
    }
    if (!device.read_only && offline_for_[index] == 0 && pick(40) == 0) go_offline(index);
    std::size_t roll = pick(100);
    if (device.read_only && roll < 58) roll = 60;
    // Offline, the user edits and the host saves on the device's own disk.
    if (offline_for_[index] > 0 && roll >= 58) roll = 50;
    if (roll < 46) {
      random_change(index);
    } else if (roll < 54) {
      save_locally(index);
    } else if (roll < 58) {
      save_locally(index);
      if (!device.handle.empty()) {
        if (trace_ != nullptr) trace(index, "locks");
        host_->lock(device);
      }
    } else if (roll < 86) {
      exchange(index);
    } else if (roll < 90) {
      if (copies_.empty()) continue;
      const std::size_t which = pick(copies_.size());
      SecureString copy = std::move(copies_[which]);
      copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(which));
      // Now and then its delivery waits, and other devices write first.
      merge_copy(index, copy, pick(2) == 0);
    } else if (roll < 98) {
      sync(index);
    } else if (const std::size_t turns_up = pick(6); turns_up == 2) {
      hand_over_copy(index);
    } else if (turns_up < 2) {
      // A second copy turns up: a backup of a file of the store is restored,
      // another device's file is handed over outside the store, or the
      // device's own disk is lost and its file comes back from a backup.
      const std::size_t source = pick(4);
      if (source == 0) {
        const auto& history = store_->history();
        const std::size_t version = pick(history.size());
        if (trace_ != nullptr) {
          trace(index, "a second copy turns up: a backup of the store's version " + std::to_string(version + 1));
        }
        copies_.push_back(history[version].clone());
      } else if (source == 1) {
        const std::size_t from = pick(devices_.size());
        if (trace_ != nullptr) {
          trace(index, "a second copy turns up: device " + devices_[from].name + "'s file, handed over");
        }
        copies_.push_back(devices_[from].disk.file.clone());
      } else if (source == 2) {
        if (trace_ != nullptr) trace(index, "restores a backup of the store's newest file as a second copy");
        // A backup of the store's newest file, restored at once: often
        // ahead of the device, never to be adopted.
        merge_copy(index, store_->current().text.clone());
      } else {
        lose_device(index);
      }
    }
  }
}

std::vector<std::string> World::settle_and_check() {
  std::vector<std::string> lines;
  if (trace_ != nullptr) *trace_ << "the quiet phase\n";
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    crash_at_[index].reset();
    offline_for_[index] = 0;
    if (down(index)) restart(index);
    if (devices_[index].handle.empty()) open(index);
    while (pending_[index]) deliver_pending(index);
    merge_held_copies(index);
  }
  // Every second copy still around is merged once, then retired.
  for (int tries = 0; !copies_.empty() && tries < 100; ++tries) {
    SecureString copy = std::move(copies_.back());
    copies_.pop_back();
    const std::size_t index = pick(devices_.size());
    merge_copy(index, copy);
    sync(index);
  }
  int rounds = 0;
  int needed = kSettlingRounds;
  bool settled = false;
  while (!settled && rounds < kSettlingRounds + 3) {
    ++rounds;
    settled = true;
    for (std::size_t index = 0; index < devices_.size(); ++index) {
      if (devices_[index].handle.empty()) open(index);
      const std::size_t read = file_digest(store_->current().text);
      const std::uint64_t derived = host_->key_derivations();
      ExchangeResult result = host_->exchange(devices_[index], *store_);
      // A device that opens the store's file with the password (a revoked
      // device's rescue, once another's revocation reached the store) writes
      // its new device's grant: a delivery of this round, which the others
      // adopt in the next, and find identical in the one after.
      if (host_->key_derivations() != derived) needed = std::max(needed, rounds - 1 + kSettlingRounds);
      if (trace_ != nullptr) trace_exchange(index, result);
      base_[index] = read;
      settled = settled && result.relationship == "identical";
      // What it merged, against the store's file it read, before its write
      // replaces that file.
      refresh(index, true);
      pending_[index] = std::move(result.write);
      while (pending_[index]) deliver_pending(index);
      refresh(index, true);
    }
  }
  tally_.most_rounds = std::max(tally_.most_rounds, rounds);
  if (!settled || rounds > needed) {
    lines.push_back(label_ + ": not settled after " + std::to_string(rounds) + " rounds of exchanges");
  }
  const bool held = std::any_of(held_copies_.begin(), held_copies_.end(),
                                [](const std::vector<HeldCopy>& copies) { return !copies.empty(); });
  if (!copies_.empty() || held) lines.push_back(label_ + ": a second copy was never merged");
  check_truth(lines);
  check_passwords(lines);
  lines.insert(lines.end(), over_asked_.begin(), over_asked_.end());
  return lines;
}

// After a password change every device's file opens with the new password.
void World::check_passwords(std::vector<std::string>& lines) {
  if (tally_.password_changes == 0) return;
  std::map<std::size_t, std::string> files;
  for (const Device& device : devices_) files.emplace(file_digest(device.disk.file), device.name);
  for (const auto& [digest, name] : files) {
    const Device& device = devices_[static_cast<std::size_t>(name[0] - 'A')];
    ++tally_.key_derivations;
    const Reply opened = library_.try_call(
        "vault.unlock", Payload().text("encryptedVault", device.disk.file.view()).text("password", host_->password()));
    if (opened.refused()) {
      lines.push_back("lost: " + label_ + ": the password change on " + password_changed_on_ + ": device " + name +
                      "'s file does not open with the new password (" + opened.refusal + ")");
      continue;
    }
    library_.call("vault.lock", Payload().text("sessionHandle", text_member(opened.result, "sessionHandle")));
  }
}

// The user asked which password the vault keeps keeps the one they know,
// the newest: the other side's when its file opens with it (a device that
// lost its disk after changing the password meets its change in a second
// copy), its own side's otherwise.
bool World::ask_wrap(const WrapQuestion& question) {
  const Reply opened = library_.try_call(
      "vault.unlock", Payload().text("encryptedVault", question.other.view()).text("password", host_->password()));
  if (!opened.refused()) {
    library_.call("vault.lock", Payload().text("sessionHandle", text_member(opened.result, "sessionHandle")));
  }
  const bool keep_local = opened.refused();
  if (trace_ != nullptr) {
    trace(index_of(question.device), std::string("asked which password the vault keeps") +
                                         (question.about_copy ? " (a second copy)" : "") +
                                         (keep_local ? "; keeps its own" : "; keeps the other side's"));
  }
  ++(question.about_copy ? tally_.copy_questions : tally_.questions);
  // Only one password change in a run: the other side's wrap is the base's.
  if (!question.about_copy && tally_.password_changes < 2) {
    ++tally_.one_sided;
    over_asked_.push_back("over-asked: " + label_ + ": device " + question.device.name +
                          " asked which password to keep, which only one side changed");
  }
  return keep_local;
}

std::string World::item_named(std::size_t index, std::string_view name) const {
  return id_named(seen_.at(index), "item:", name);
}

std::string World::folder_named(std::size_t index, std::string_view name) const {
  return id_named(seen_.at(index), "folder:", name);
}

Tally World::tally() const {
  Tally tally = tally_;
  tally.changes = truth_.changes();
  tally.exchanges = host_->exchanges();
  tally.key_derivations += host_->key_derivations();
  tally.attachments_carried = host_->attachments_carried();
  return tally;
}

}  // namespace tolvane::sync_simulation
