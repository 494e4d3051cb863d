#pragma once
// A host's side of sync, as docs/operations.md tells a host to do it
// ("documented"), or as the page told it before ("previous"): what a device
// keeps between exchanges, one exchange with the store's file, the write of
// what it hands out, and the merge of a second copy of the file.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library_calls.hpp"

namespace tolvane::sync_simulation {

enum class Recipe : std::uint8_t { documented, previous };

// The password every simulated device knows.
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

 private:
  StoreFile current_;
  std::vector<SecureString> history_;
};

// What a host keeps for one device.
struct Device {
  std::string name;
  SecureString handle;      // the open session; empty while locked
  SecureString enrollment;  // the device unlock enrolment
  SecureString local_file;  // the file last stored on the device, which a reopening opens
  SecureString base;        // the store's file this device last agreed with
  // The previous recipe's note: records the user changed since the last exchange.
  std::set<std::string, std::less<>> changed;
  bool read_only = false;
};

// A record both copies changed, as the host asks its user about it: the
// record's text on this device and in the other copy.
struct Question {
  const Device& device;
  std::string_view record;
  std::string_view local;
  std::string_view remote;
  bool about_copy = false;
};

// The user's answer: true keeps this device's side.
using AskUser = std::function<bool(const Question&)>;

// A file the host is to write over the store's version it read.
struct PendingWrite {
  SecureString file;
  SecureString save_token;
  std::uint64_t over_version = 0;
  bool merged = false;
};

struct ExchangeResult {
  std::string relationship;
  std::optional<PendingWrite> write;
};

class Host {
 public:
  Host(Library& library, Recipe recipe, AskUser ask);

  // Opens `file` on the device: by device unlock, or by the password when
  // `by_password` (the device then has a device of its own, not enrolled).
  void open(Device& device, const SecureString& file, bool by_password = false);
  void lock(Device& device, bool discard_changes = false);
  // Stores the session's file on the device itself.
  void save_locally(Device& device);
  // Enrols the device for device unlock from its session (whose file is stored).
  void enroll(Device& device);

  // One exchange: the store's file reviewed against the session and what the
  // recipe does about it; the file to write, when it writes one.
  ExchangeResult exchange(Device& device, const Store& store);
  // Writes a pending file unless the store moved on; false when refused.
  bool deliver(Device& device, Store& store, PendingWrite write);
  // Merges a second copy of the file into the session, once. The previous
  // recipe knew no second copies: it stored the merged file like any other,
  // and that write is handed back.
  std::optional<PendingWrite> merge_copy(Device& device, const SecureString& copy, const Store& store);

  std::uint64_t exchanges() const noexcept { return exchanges_; }

 private:
  JsonValue review(const Device& device, const SecureString& other);
  bool holds_own_changes(const Device& device);
  void adopt(Device& device, const SecureString& file);
  PendingWrite store_session(Device& device, const StoreFile& over);
  PendingWrite resolve(Device& device, const StoreFile& over, JsonValue choices);
  // The choices for a review's conflicts: `other` is the other copy's file.
  JsonValue choices_for(const Device& device, const JsonValue& review, const SecureString& other, bool about_copy);
  JsonValue resolve_file(Device& device, const SecureString& other, JsonValue choices);
  SecureString open_aside(const Device& device, const SecureString& file);

  Library& library_;
  Recipe recipe_;
  AskUser ask_;
  std::uint64_t exchanges_ = 0;
};

}  // namespace tolvane::sync_simulation
