#include "world.hpp"

#include <algorithm>
#include <utility>

#include "core/document/vault_plaintext.hpp"
#include "core/vault/vault_create.hpp"
#include "core/vault_file/file_v3.hpp"
#include "platform/reopening_bound.hpp"
#include "support/json/json_reader.hpp"
#include "support/random_source.hpp"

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

Setup make_setup(Host& host, int devices) {
  // The cheapest key derivation the format accepts keeps each password
  // opening quick; everything after it goes through the request function.
  const auto document = core::parse_vault_plaintext(
      R"({"version":1,"id":"doc-sim","createdAt":"2026-01-02T03:04:05.000Z","updatedAt":"2026-01-02T03:04:05.000Z"})");
  auto vault =
      core::detail::create_vault_v3_with({3, 65'536, 1, 19}, document.value(), as_bytes(kVaultPassword), std::nullopt,
                                         std::nullopt, platform::kLibraryReopeningBound, system_random_source());
  if (!vault) throw Fault("the starting vault could not be made");
  Setup setup;
  core::write_vault_file_v3_json(vault->file, setup.file);
  for (int index = 0; index < devices; ++index) {
    Device device;
    host.open(device, setup.file, true);
    host.save_locally(device);
    host.enroll(device);
    host.lock(device);
    setup.file = std::move(device.local_file);
    setup.enrollments.push_back(std::move(device.enrollment));
  }
  return setup;
}

World::World(Library& library, Recipe recipe, const Setup& setup, std::string label, int devices, std::uint64_t seed,
             const Start& start)
    : library_(library),
      recipe_(recipe),
      label_(std::move(label)),
      host_(library, recipe, [this](const Question& question) { return ask(question); }),
      random_(seed) {
  Device maker;
  maker.name = "start";
  maker.enrollment = setup.enrollments.at(0).clone();
  host_.open(maker, setup.file);
  start(library_, maker.handle.view());
  host_.save_locally(maker);
  host_.lock(maker);
  store_.emplace(maker.local_file.clone());
  for (int index = 0; index < devices; ++index) {
    Device device;
    device.name = std::string(1, static_cast<char>('A' + index));
    device.enrollment = setup.enrollments.at(static_cast<std::size_t>(index)).clone();
    device.local_file = maker.local_file.clone();
    device.base = maker.local_file.clone();
    host_.open(device, maker.local_file);
    devices_.push_back(std::move(device));
    seen_.push_back(read_records(library_, devices_.back().handle.view()));
    pending_.emplace_back();
  }
  truth_.start(seen_.front());
  remember_file(maker.local_file, seen_.front());
}

World::~World() {
  try {
    library_.call("system.lockAll", Payload());
  } catch (const Fault&) {
    // The run has failed already; nothing more to close.
  }
}

std::size_t World::pick(std::size_t count) { return static_cast<std::size_t>(random_() % count); }

void World::remember_file(const SecureString& file, const Records& records) {
  file_records_.insert_or_assign(file_digest(file), clone_records(records));
}

void World::open(std::size_t index, const SecureString& file) {
  // Once in a run that asks for it, a device opens its file with the
  // password: it then has a device of its own.
  const bool by_password = password_reopening_;
  password_reopening_ = false;
  host_.open(devices_.at(index), file, by_password);
}

bool World::change(std::size_t index, std::string_view operation, const std::function<void(std::string_view)>& act) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index, device.local_file);
  act(device.handle.view());
  Records after = read_records(library_, device.handle.view());
  const std::vector<std::string> keys = truth_.record(seen_.at(index), after, device.name, operation);
  for (const std::string& key : keys) device.changed.insert(key);
  seen_.at(index) = std::move(after);
  return !keys.empty();
}

void World::deliver_pending(std::size_t index) {
  Device& device = devices_.at(index);
  PendingWrite write = std::move(*pending_.at(index));
  pending_.at(index).reset();
  SecureString file = write.file.clone();
  if (host_.deliver(device, *store_, std::move(write))) {
    remember_file(device.base, seen_.at(index));
    return;
  }
  // Refused: the store moved on. Some synced folders keep the refused file
  // beside the store's as a conflicted copy; the device starts over.
  if (pick(8) == 0) copies_.push_back(std::move(file));
  pending_.at(index) = host_.exchange(device, *store_).write;
  refresh(index);
}

void World::sync(std::size_t index) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index, device.local_file);
  if (!pending_.at(index)) pending_.at(index) = host_.exchange(device, *store_).write;
  while (pending_.at(index)) deliver_pending(index);
  refresh(index);
}

void World::save_locally(std::size_t index) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index, device.local_file);
  host_.save_locally(device);
}

void World::merge_copy(std::size_t index, const SecureString& copy) {
  Device& device = devices_.at(index);
  if (device.handle.empty()) open(index, device.local_file);
  pending_.at(index) = host_.merge_copy(device, copy, *store_);
  while (pending_.at(index)) deliver_pending(index);
  refresh(index);
}

// The device's disk is lost after a save; the file it held turns up later as
// a restored backup, and the device starts again from the store's file.
void World::lose_device(std::size_t index) {
  Device& device = devices_.at(index);
  save_locally(index);
  copies_.push_back(device.local_file.clone());
  host_.lock(device, true);
  device.local_file = store_->current().text.clone();
  device.base = store_->current().text.clone();
  device.changed.clear();
  open(index, device.local_file);
  refresh(index);
}

void World::run_random(int steps) {
  // Some runs have a device that only reads, and one opening by password.
  const std::uint64_t flavour = random_();
  if (flavour % 4 == 1) devices_.back().read_only = true;
  password_reopening_ = flavour % 25 == 3;
  for (int step = 0; step < steps; ++step) {
    const std::size_t index = pick(devices_.size());
    Device& device = devices_[index];
    if (pending_[index]) {
      deliver_pending(index);
      continue;
    }
    if (device.handle.empty()) {
      open(index, device.local_file);
      refresh(index);
      continue;
    }
    std::size_t roll = pick(100);
    if (device.read_only && roll < 58) roll = 60;
    if (roll < 46) {
      random_change(index);
    } else if (roll < 54) {
      save_locally(index);
    } else if (roll < 58) {
      save_locally(index);
      host_.lock(device);
    } else if (roll < 86) {
      pending_[index] = host_.exchange(device, *store_).write;
      refresh(index);
    } else if (roll < 90) {
      if (copies_.empty()) continue;
      const std::size_t which = pick(copies_.size());
      SecureString copy = std::move(copies_[which]);
      copies_.erase(copies_.begin() + static_cast<std::ptrdiff_t>(which));
      merge_copy(index, copy);
    } else if (roll < 98) {
      sync(index);
    } else if (pick(3) == 0) {
      // A second copy turns up: a backup of an earlier file of the store is
      // restored, another device's file is handed over outside the store,
      // or the device's own disk is lost and its file comes back from a backup.
      const std::size_t source = pick(3);
      if (source == 0) {
        const auto& history = store_->history();
        copies_.push_back(history[pick(history.size())].clone());
      } else if (source == 1) {
        copies_.push_back(devices_[pick(devices_.size())].local_file.clone());
      } else {
        lose_device(index);
      }
    }
  }
}

std::vector<std::string> World::settle_and_check() {
  std::vector<std::string> lines;
  for (std::size_t index = 0; index < devices_.size(); ++index) {
    if (devices_[index].handle.empty()) open(index, devices_[index].local_file);
    while (pending_[index]) deliver_pending(index);
  }
  // Every second copy still around is merged once, then retired.
  while (!copies_.empty()) {
    SecureString copy = std::move(copies_.back());
    copies_.pop_back();
    merge_copy(pick(devices_.size()), copy);
  }
  int rounds = 0;
  bool settled = false;
  while (!settled && rounds < kSettlingRounds + 3) {
    ++rounds;
    settled = true;
    for (std::size_t index = 0; index < devices_.size(); ++index) {
      ExchangeResult result = host_.exchange(devices_[index], *store_);
      settled = settled && result.relationship == "identical";
      pending_[index] = std::move(result.write);
      while (pending_[index]) deliver_pending(index);
      refresh(index);
    }
  }
  tally_.most_rounds = std::max(tally_.most_rounds, rounds);
  if (!settled || rounds > kSettlingRounds) {
    lines.push_back(label_ + ": not settled after " + std::to_string(rounds) + " rounds of exchanges");
  }
  check_truth(lines);
  return lines;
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
  tally.exchanges = host_.exchanges();
  return tally;
}

}  // namespace tolvane::sync_simulation
