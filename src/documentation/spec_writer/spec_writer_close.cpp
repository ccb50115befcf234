#include "documentation/spec_writer/spec_writer_close.hpp"

#include <optional>
#include <utility>

#include "agents/app_state.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "documentation/spec_writer/spec_writer_sessions.hpp"
#include "documentation/spec_writer/spec_writer_sidecars.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {

namespace spec_writer_close_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::session";

// The helper's process stopped through its live agent, or, without one,
// proven absent across instances.
boost::asio::awaitable<Result<void, std::string>> end_helper_process(agents::AppState& state,
                                                                     const std::string& session_id) {
  bool registered = false;
  {
    auto live = co_await state.live_agents.lock();
    registered = live->contains(session_id);
  }
  if (registered) {
    sessions::ProcessAbsenceProof proof = &sessions::prove_session_process_absent;
    std::string id = session_id;
    QZ_CO_TRY_VOID(co_await sessions::run_abort_safe_teardown(state, std::move(id), std::move(proof)));
    co_return Result<void, std::string>{};
  }
  auto prove = [session_id]() { return sessions::prove_session_process_absent(session_id); };
  auto joined = co_await rt::run_blocking(std::move(prove));
  if (!joined) co_return fail("RoraRazivo process proof task failed: " + joined.error().display());
  if (!*joined) co_return fail("RoraRazivo process could not be proven absent: " + joined->error());
  co_return Result<void, std::string>{};
}

}  // namespace spec_writer_close_detail

boost::asio::awaitable<Result<void, std::string>> close_rorarazivo_session(agents::AppState& state,
                                                                           sessions::ResponseOnlyWorkspaces& workspaces,
                                                                           documentation::SpecWriterSessions& helpers,
                                                                           std::string session_id) {
  QZ_CO_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
  std::string managed_id = session_id;
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, std::move(managed_id),
                                                                         "closed as RoraRazivo"));
  if (state.live_sessions.lock()->contains(session_id)) {
    co_return fail("Session " + session_id + " is an ordinary application session, not a RoraRazivo session");
  }
  if (!helpers.contains(session_id) && !state.process_recovery_authorities.owned_by(session_id)) {
    co_return fail("Session " + session_id + " is not positively owned by RoraRazivo");
  }
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));

  std::string owner = session_id;
  QZ_CO_TRY_VOID(co_await sessions::tear_down_session_recovery_authorities(state, std::move(owner)));
  bool had_writer = false;
  {
    auto writers = co_await state.hidden_repository_writers.lock();
    had_writer = writers->contains(session_id);
  }
  QZ_CO_TRY_VOID(co_await spec_writer_close_detail::end_helper_process(state, session_id));
  if (had_writer) {
    auto writers = co_await state.hidden_repository_writers.lock();
    writers->erase(session_id);
  }
  std::string released_id = session_id;
  co_await release_rorarazivo_sidecars(state.session_modes, state.approval_broker.get(), workspaces,
                                       std::move(released_id));
  helpers.remove(session_id);
  QZ_LOG_INFO(spec_writer_close_detail::kLogTarget, "RoraRazivo session closed: id={}", session_id);
  co_return Result<void, std::string>{};
}

}  // namespace qz::session_flows
