/*
 * Holds the switches that tests set and the library reads back at its seams. Each switch is
 * thread-local, so a test must set it on the thread that makes the request, and tests on other
 * threads are not affected. The locked hook clears itself when it runs; the other switches stay as
 * set until they are set again.
 */
#include "platform/test_seams.hpp"

#include "platform/vault_session.hpp"

namespace tolvane::platform::test_seams {

namespace {
thread_local LockedHook t_locked_hook = nullptr;
thread_local bool t_random_source_broken = false;
thread_local std::optional<std::int64_t> t_fixed_clock;
thread_local ReplyReleaseObserver t_reply_release_observer = nullptr;
}  // namespace

void arm_locked_hook(LockedHook hook) noexcept { t_locked_hook = hook; }

void run_locked_hook() {
  if (t_locked_hook == nullptr) return;
  LockedHook hook = t_locked_hook;
  // Disarmed before the call: a hook that throws does not fire again in the next operation, and
  // one that arms a successor does not have it erased.
  t_locked_hook = nullptr;
  hook();
}

void set_random_source_broken(bool broken) noexcept { t_random_source_broken = broken; }
bool random_source_broken() noexcept { return t_random_source_broken; }

void fix_clock(std::optional<std::int64_t> unix_ms) noexcept { t_fixed_clock = unix_ms; }
std::optional<std::int64_t> fixed_clock() noexcept { return t_fixed_clock; }

void observe_reply_release(ReplyReleaseObserver observer) noexcept { t_reply_release_observer = observer; }

void reply_released(const char* buffer, std::size_t size) noexcept {
  if (t_reply_release_observer != nullptr) t_reply_release_observer(buffer, size);
}

void SessionAccess::set_revision(VaultSession& session, std::uint64_t revision) noexcept {
  session.revision_ = revision;
}

}  // namespace tolvane::platform::test_seams
