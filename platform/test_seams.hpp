#pragma once
// Seams for the tests of the request interface. They exist only in the test
// build of the library (TOLVANE_TEST_SEAMS, the tolvane_platform_testing
// library): the library calls them through TOLVANE_TEST_SEAM(...), which is
// empty in the shipped library, so nothing of the seams is compiled in there
// (the library check confirms it). They act on the calling thread only.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tolvane::platform {
class VaultSession;
}

#ifdef TOLVANE_TEST_SEAMS
#define TOLVANE_TEST_SEAM(...) __VA_ARGS__
#else
#define TOLVANE_TEST_SEAM(...)
#endif

namespace tolvane::platform::test_seams {

// A test reaches VaultSession's counters through this (declared in every
// build, defined only in the test build).
struct SessionAccess {
  // Puts a session's revision where a test needs it (near the largest value).
  static void set_revision(VaultSession& session, std::uint64_t revision) noexcept;
};

#ifdef TOLVANE_TEST_SEAMS

// A function the dispatcher runs once, on this thread, inside the next
// operation that holds the session table lock (right after the session was
// found), so that a test can raise a fault there.
using LockedHook = void (*)();
void arm_locked_hook(LockedHook hook) noexcept;
// Called by the dispatcher; runs and disarms the armed hook, if any.
void run_locked_hook();

// While set, the library's random source fails on this thread, for handles,
// tokens and every draw of a request's services, as if the operating system's
// random source had failed.
void set_random_source_broken(bool broken) noexcept;
bool random_source_broken() noexcept;

// While set, the request's one clock reading is this instant (Unix
// milliseconds) instead of the system clock, on this thread.
void fix_clock(std::optional<std::int64_t> unix_ms) noexcept;
std::optional<std::int64_t> fixed_clock() noexcept;

// A function that tolvane_native_string_free calls on this thread with the
// reply's buffer (terminator included) after wiping it and before freeing it.
using ReplyReleaseObserver = void (*)(const char* buffer, std::size_t size);
void observe_reply_release(ReplyReleaseObserver observer) noexcept;
// Called by tolvane_native_string_free.
void reply_released(const char* buffer, std::size_t size) noexcept;

// Whether the session table was created in this process.
bool session_table_created() noexcept;

#endif

}  // namespace tolvane::platform::test_seams
