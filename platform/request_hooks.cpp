/*
 * Keeps one borrowed hooks pointer per thread, so hooks installed on one thread stay unseen by the
 * others, and supplies the default bound.
 */
#include "platform/request_hooks.hpp"

#include "platform/reopening_bound.hpp"
#include "platform/vault_session.hpp"

namespace tolvane::platform {

namespace {
thread_local RequestHooks* t_hooks = nullptr;
}  // namespace

// Defined here because the header does not include the constant.
ReopeningBound RequestHooks::reopening_bound() noexcept { return kLibraryReopeningBound; }

void install_request_hooks(RequestHooks* hooks) noexcept { t_hooks = hooks; }

RequestHooks* installed_request_hooks() noexcept { return t_hooks; }

void SessionAccess::set_revision(VaultSession& session, std::uint64_t revision) noexcept {
  session.revision_ = revision;
}

}  // namespace tolvane::platform
