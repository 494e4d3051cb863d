#pragma once
// Hooks into the requests of one thread, for the request interface tests. The
// shipped library carries them and runs them only when a test has installed
// some on the calling thread: with none installed, a request reads the system
// clock, draws from the operating system's random source and hands out files
// up to the reopening bound, and nothing else is called. Nothing of this is
// exported; a host cannot reach it.
//
// Where each hook runs:
//   now(), random(),      the dispatcher, once per request, into the request's
//   reopening_bound()     ServiceContext; every service draw, session handle
//                         and save token of the request uses that source, and
//                         every file the request builds to hand out is held
//                         to that bound
//   under_lock()          the dispatch frames, inside an operation holding the
//                         session table lock, right after its session was found
//   merging_unlocked()    the unlocked-merge frame, with the lock released after
//                         the document was copied, before the merge runs
//   reply_released()      tolvane_native_string_free, after the wipe and
//                         before the free

#include <cstddef>
#include <cstdint>

#include "support/random_source.hpp"
#include "support/reopening_bound.hpp"
#include "support/time.hpp"

namespace tolvane::platform {

class VaultSession;

// Every member does what the library does without hooks; a test overrides the
// ones it needs.
class RequestHooks {
 public:
  virtual ~RequestHooks() = default;

  // The request's one clock reading.
  virtual UtcDateTime now() noexcept { return utc_now(); }
  // The random source of the request.
  virtual RandomSource& random() noexcept { return system_random_source(); }
  // The largest escaped file text the request hands out: kLibraryReopeningBound
  // (reopening_bound.hpp).
  virtual ReopeningBound reopening_bound() noexcept;
  // May throw, to raise a fault under the lock.
  virtual void under_lock() {}
  // Runs without the lock while an import's merge works on its copy; a test
  // holds the merge here to act on the session from another thread.
  virtual void merging_unlocked() noexcept {}
  // The reply's buffer, terminator included, already wiped.
  virtual void reply_released(const char* buffer, std::size_t size) noexcept {
    (void)buffer;
    (void)size;
  }

 protected:
  RequestHooks() = default;
  RequestHooks(const RequestHooks&) = default;
  RequestHooks& operator=(const RequestHooks&) = default;
};

// Installs `hooks` for the requests of the calling thread (nullptr removes
// them). The caller keeps them alive while they are installed.
void install_request_hooks(RequestHooks* hooks) noexcept;
// The hooks installed on the calling thread, or nullptr.
RequestHooks* installed_request_hooks() noexcept;

// Whether the session table was created in this process.
bool session_table_created() noexcept;

// A test reaches VaultSession's counters through this.
struct SessionAccess {
  // Puts a session's revision where a test needs it (near the largest value).
  static void set_revision(VaultSession& session, std::uint64_t revision) noexcept;
};

}  // namespace tolvane::platform
