/*
 * Ends one helper in a fixed order: claim the id, refuse what is not a helper, take the worktree
 * lifecycle lock, tear down, then forget. Recovery authorities are torn down before the live agent
 * is dealt with, and the hidden writer, the sidecars and the helper table entry go last. Each step
 * that can fail comes before those releases, so an early return leaves a helper table entry where
 * it was and a second call still passes the ownership check.
 */
#include "documentation/spec_writer/spec_writer_close.hpp"

#include <optional>
#include <utility>

#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/lifecycle_transitions.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "agents/session_tables/process_recovery_authorities.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "documentation/spec_writer/spec_writer_sidecars.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/session_core.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::documentation {

namespace spec_writer_close_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::session";

// The helper's process stopped through its live agent, or, without one,
// proven absent across instances.
boost::asio::awaitable<Result<void, std::string>> end_helper_process(sessions::SessionCore& core,
                                                                     const std::string& session_id) {
  // The table lock lives inside the braces alone, so neither the teardown nor the absence proof
  // below runs while it is held.
  bool registered = false;
  {
    auto live = co_await core.live_agents().lock();
    registered = live->contains(session_id);
  }
  if (registered) {
    sessions::ProcessAbsenceProof proof = &sessions::prove_session_process_absent;
    std::string id = session_id;
    QZ_CO_TRY_VOID(co_await core.run_abort_safe_teardown(std::move(id), std::move(proof)));
    co_return Result<void, std::string>{};
  }
  // Two failures are kept apart: `joined` is empty when the pool job did not complete, `*joined`
  // when the proof itself failed. Both end the close, because a process that cannot be proven
  // absent counts as still there.
  auto prove = [session_id]() { return sessions::prove_session_process_absent(session_id); };
  auto joined = co_await rt::run_blocking(std::move(prove));
  if (!joined) co_return fail("RoraRazivo process proof task failed: " + joined.error().display());
  if (!*joined) co_return fail("RoraRazivo process could not be proven absent: " + joined->error());
  co_return Result<void, std::string>{};
}

}  // namespace spec_writer_close_detail

boost::asio::awaitable<Result<void, std::string>> close_rorarazivo_session(sessions::SessionCore& core,
                                                                           sessions::ResponseOnlyWorkspaces& workspaces,
                                                                           documentation::SpecWriterSessions& helpers,
                                                                           std::string session_id) {
  // `claim` is not read again but has to stay a named local, since its lifetime is what spans the
  // rest of the run.
  QZ_CO_TRY(auto claim, agents::begin_session_lifecycle_transition(core.lifecycle_transitions(), session_id));
  std::string managed_id = session_id;
  QZ_CO_TRY_VOID(co_await core.refuse_orchestration_managed_session(std::move(managed_id), "closed as RoraRazivo"));
  if (core.live_sessions().lock()->contains(session_id)) {
    co_return fail("Session " + session_id + " is an ordinary application session, not a RoraRazivo session");
  }
  // Either record is enough: an entry in the helper table, or a recovery authority left without
  // one. An id with neither is refused before the worktree lock is waited for.
  if (!helpers.contains(session_id) && !core.process_recovery_authorities().owned_by(session_id)) {
    co_return fail("Session " + session_id + " is not positively owned by RoraRazivo");
  }
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(core.worktree_lifecycle_gate()));

  std::string owner = session_id;
  QZ_CO_TRY_VOID(co_await core.tear_down_session_recovery_authorities(std::move(owner)));
  // Noted before the process is ended, but the entry is erased only afterwards, so a failed stop
  // keeps the repository marked as written by this helper.
  bool had_writer = false;
  {
    auto writers = co_await core.hidden_repository_writers().lock();
    had_writer = writers->contains(session_id);
  }
  QZ_CO_TRY_VOID(co_await spec_writer_close_detail::end_helper_process(core, session_id));
  if (had_writer) {
    auto writers = co_await core.hidden_repository_writers().lock();
    writers->erase(session_id);
  }
  std::string released_id = session_id;
  co_await release_rorarazivo_sidecars(core.session_modes(), core.approval_broker(), workspaces,
                                       std::move(released_id));
  helpers.remove(session_id);
  QZ_LOG_INFO(spec_writer_close_detail::kLogTarget, "RoraRazivo session closed: id={}", session_id);
  co_return Result<void, std::string>{};
}

}  // namespace qz::documentation
