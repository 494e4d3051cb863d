#pragma once
// Seams for the tests of the request interface. They exist only in the test
// build of the library (TOLVANE_TEST_SEAMS, the tolvane_platform_testing
// library); in the shipped library the calls below are empty inline functions
// and nothing of the seams is compiled in, which the library check confirms.
// They act on the calling thread only.

#include <cstddef>
#include <cstdint>

namespace tolvane::platform {
class VaultSession;
}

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

// While set, drawing a handle or a token on this thread fails as if the
// operating system's random source had failed.
void set_random_source_broken(bool broken) noexcept;
bool random_source_broken() noexcept;

// A function that tolvane_native_string_free calls on this thread with the
// reply's buffer (terminator included) after wiping it and before freeing it.
using ReplyReleaseObserver = void (*)(const char* buffer, std::size_t size);
void observe_reply_release(ReplyReleaseObserver observer) noexcept;
// Called by tolvane_native_string_free.
void reply_released(const char* buffer, std::size_t size) noexcept;

// Whether the session table was created in this process.
bool session_table_created() noexcept;

#else

inline void run_locked_hook() noexcept {}
inline constexpr bool random_source_broken() noexcept { return false; }
inline void reply_released(const char*, std::size_t) noexcept {}

#endif

}  // namespace tolvane::platform::test_seams
