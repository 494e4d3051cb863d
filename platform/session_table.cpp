#include "platform/session_table.hpp"

#include <atomic>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/error_catalogue.hpp"
#include "platform/opaque_token.hpp"
#include "platform/request_hooks.hpp"

namespace tolvane::platform {

namespace {
std::atomic<bool> g_table_created{false};
}

class SessionTable {
 public:
  struct Entry {
    SecureString handle;
    std::unique_ptr<VaultSession> session;
  };

  // Room for every entry up front: nothing allocates while the lock is held.
  SessionTable() { entries.reserve(kMaxSessions); }

  std::mutex mutex;
  bool poisoned = false;       // guarded by mutex
  std::vector<Entry> entries;  // guarded by mutex
};

namespace {

SessionTable& init_session_table() {
  auto* table = new SessionTable();
  g_table_created.store(true, std::memory_order_release);
  return *table;
}

// The table lives until the process ends: no destructor runs at unload.
SessionTable& force_session_table_init() {
  static SessionTable& table = init_session_table();
  return table;
}

std::vector<SessionTable::Entry>::iterator find_entry(SessionTable& table, std::string_view handle) noexcept {
  // Every entry is compared, each in constant time, so the time taken does not
  // tell how close a guess came.
  auto found = table.entries.end();
  for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
    if (tokens_equal(it->handle.view(), handle)) found = it;
  }
  return found;
}

}  // namespace

bool session_table_created() noexcept { return g_table_created.load(std::memory_order_acquire); }

SessionTableGuard::SessionTableGuard(SessionTable& table)
    : table_(table), faults_in_flight_at_lock_(std::uncaught_exceptions()) {
  table_.mutex.lock();
  if (table_.poisoned) {
    table_.entries.clear();  // each session's destructor wipes it
    table_.poisoned = false;
  }
}

SessionTableGuard::~SessionTableGuard() {
  if (std::uncaught_exceptions() > faults_in_flight_at_lock_) table_.poisoned = true;
  table_.mutex.unlock();
}

VaultSession* SessionTableGuard::find(std::string_view handle) noexcept {
  auto it = find_entry(table_, handle);
  return it == table_.entries.end() ? nullptr : it->session.get();
}

bool SessionTableGuard::close(std::string_view handle) noexcept {
  auto it = find_entry(table_, handle);
  if (it == table_.entries.end()) return false;
  table_.entries.erase(it);
  return true;
}

void SessionTableGuard::insert(SecureString handle, std::unique_ptr<VaultSession> session) noexcept {
  // Capacity for kMaxSessions was reserved when the table was created and the
  // caller checked the count, so this never allocates.
  table_.entries.push_back({std::move(handle), std::move(session)});
}

void SessionTableGuard::close_all() noexcept { table_.entries.clear(); }

std::size_t SessionTableGuard::size() const noexcept { return table_.entries.size(); }

std::size_t SessionTableGuard::count_dirty_sessions() const noexcept {
  std::size_t dirty = 0;
  for (const auto& entry : table_.entries) {
    if (entry.session->dirty()) ++dirty;
  }
  return dirty;
}

SessionTableGuard lock_session_table() { return SessionTableGuard(force_session_table_init()); }

Result<SecureString, ApiError> open_session(VaultSession session, RandomSource& random) {
  // Everything that can fail (memory, randomness) happens before the lock.
  auto owned = std::make_unique<VaultSession>(std::move(session));
  for (;;) {
    SecureString handle = draw_opaque_token(random);
    SecureString key = handle.clone();
    {
      SessionTableGuard table = lock_session_table();
      if (table.size() >= kMaxSessions) break;
      if (table.find(handle.view()) == nullptr) {
        table.insert(std::move(key), std::move(owned));
        return handle;
      }
    }
    // A handle already in use (astronomically unlikely): draw another one
    // outside the lock.
  }
  // `owned` is released with wiping on the way out, after the lock.
  return fail(api_errors::session_limit);
}

}  // namespace tolvane::platform
