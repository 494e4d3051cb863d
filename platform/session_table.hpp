#pragma once
// The process-wide table of open vault sessions.
//
// One lock guards the whole table and every session in it. The table is
// created on first use and never destroyed; nothing runs at library unload.
// A fault (an exception) that unwinds through a held lock leaves the table
// poisoned: the next locking wipes and drops every session before it hands
// the table out, and nobody is told.

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/vault_session.hpp"
#include "support/errors.hpp"
#include "support/random_source.hpp"
#include "support/result.hpp"
#include "support/secure_memory.hpp"

namespace tolvane::platform {

inline constexpr std::size_t kMaxSessions = 32;

class SessionTable;

// Exclusive access to the table while it lives. Never copied or moved; the
// lock is released when it goes out of scope, on every path.
class SessionTableGuard {
 public:
  SessionTableGuard(const SessionTableGuard&) = delete;
  SessionTableGuard& operator=(const SessionTableGuard&) = delete;
  ~SessionTableGuard();

  // The session whose handle equals `handle` byte for byte, or nullptr.
  VaultSession* find(std::string_view handle) noexcept;
  // Removes the session and releases it with wiping; false when there is none.
  bool close(std::string_view handle) noexcept;
  // Removes and releases every session.
  void close_all() noexcept;

  std::size_t size() const noexcept;
  std::size_t count_dirty_sessions() const noexcept;

 private:
  friend SessionTableGuard lock_session_table();
  friend Result<SecureString, ApiError> open_session(VaultSession session, RandomSource& random);
  explicit SessionTableGuard(SessionTable& table);
  void insert(SecureString handle, std::unique_ptr<VaultSession> session) noexcept;

  SessionTable& table_;
  int faults_in_flight_at_lock_;
};

// Locks the table, creating it on first use and emptying it first when a
// fault left it poisoned. Waits while another thread holds it; never fails.
// One thread never takes it twice.
SessionTableGuard lock_session_table();

// Enters `session` into the table under a fresh handle drawn from `random` and
// returns the handle; session_limit (with the session wiped and released) when
// 32 are open. The caller must not hold the lock. The handle is drawn before
// the lock is taken.
Result<SecureString, ApiError> open_session(VaultSession session, RandomSource& random);

}  // namespace tolvane::platform
