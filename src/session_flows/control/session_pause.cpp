/*
 * Stops a session's agent inside a frame that both pauses open the same way: ownership refusal,
 * lifecycle claim, worktree guard, then the merge-integration check on the blocking pool. They
 * differ in when the status changes. The ordinary pause checks the status, stops the agent and
 * then marks the record idle; the handover pause writes row and record first, stops the agent
 * afterwards and ends with the language services. The registry and agent-table locks are released
 * before the agent's teardown is awaited.
 */
#include "session_flows/control/session_pause.hpp"

#include <optional>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "language_services/language_service_manager.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "sessions/session_status.hpp"
#include "storage/database.hpp"
#include "storage/records/session_updates.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace session_pause_detail {

// The claim and the guard every pause holds; the guard goes first.
struct PauseFrame {
  // Members are destroyed in reverse order of declaration, so swapping these two would give up the
  // claim while the worktree guard is still held.
  agents::SessionLifecycleClaim claim;
  worktree::WorktreeLifecycleGuard guard;
};

// Steps 1-4 of both pauses.
boost::asio::awaitable<Result<std::optional<PauseFrame>, std::string>> open_pause(agents::AppState& state,
                                                                                 const std::string& session_id,
                                                                                 std::string_view verb) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, verb));
  QZ_CO_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  // The job runs on a pool thread, so it carries its own database pointer and its own copy of the
  // id.
  auto check = [database = state.database, session_id]() {
    return merge_integration::guard_session_mutation(*database, session_id);
  };
  auto joined = co_await rt::run_blocking(std::move(check));
  // Two results are nested here: the outer one fails when the pool job itself failed, the inner
  // one carries the check's refusal. Returning early at either point destroys claim and guard,
  // which ends the pause with nothing changed.
  if (!joined.has_value()) co_return fail("Session pause task failed: " + joined.error().display());
  QZ_CO_TRY_VOID(std::move(*joined));
  co_return std::optional<PauseFrame>(PauseFrame{std::move(claim), std::move(guard)});
}

// Converts by number, not by name, so both enums must give the same status the same value. Adding
// or reordering a status in one of them alone would make the reservation check judge the wrong
// status.
sessions::SessionStatus as_session_status(agents::LiveSessionStatus status) {
  return static_cast<sessions::SessionStatus>(static_cast<int>(status));
}

// Steps 6-7: the agent out of its table, then stopped.
boost::asio::awaitable<Result<void, std::string>> stop_taken_agent(agents::AppState& state, const std::string& session_id) {
  // The handle is moved out and its entry erased under the lock, then stopped after the lock is
  // gone. Other users of the table therefore neither wait for the teardown nor find an agent that
  // is being stopped.
  agents::AgentHandle taken;
  {
    auto live_agents = co_await state.live_agents.lock();
    if (auto found = live_agents->find(session_id); found != live_agents->end()) {
      taken = std::move(found->second);
      live_agents->erase(found);
    }
  }
  // A session without a registered agent counts as stopped, so pausing one that is already idle
  // succeeds.
  if (!taken) co_return Result<void, std::string>{};
  co_return co_await sessions::spawn_agent_teardown_task(session_id, std::move(taken));
}

// Step 5 of the handover pause, on the blocking pool: the row is written
// while the live record is held, and the record changes only once the row
// did.
Result<void, std::string> reserve_handover_source(agents::AppState& state, const std::string& session_id) {
  // This lock stays held during the database write, which is why the function belongs on the
  // blocking pool. A failed write returns before the status line, leaving the record as it was.
  auto records = state.live_sessions.lock();
  auto found = records->find(session_id);
  if (found == records->end()) return fail(std::string("Session not found"));
  QZ_TRY_VOID(sessions::check_handover_source_reservation(as_session_status(found->second.status)));
  auto written = storage::update_session_lifecycle(*state.database, session_id, "handover-source", true);
  if (!written.has_value()) return fail(written.error().display());
  found->second.status = agents::LiveSessionStatus::kHandoverSource;
  return {};
}

}  // namespace session_pause_detail

boost::asio::awaitable<Result<void, std::string>> pause_session_process(agents::AppState& state,
                                                                        std::string session_id) {
  using namespace session_pause_detail;
  // The frame is not read again; it is a local so that claim and guard last until this coroutine
  // returns, including the wait for the teardown.
  QZ_CO_TRY(auto frame, co_await open_pause(state, session_id, "paused"));
  {
    auto records = state.live_sessions.lock();
    auto found = records->find(session_id);
    if (found == records->end()) co_return fail(std::string("Session not found"));
    if (found->second.status == agents::LiveSessionStatus::kClosed) {
      co_return fail(std::string("A closed session cannot be paused"));
    }
    if (found->second.status == agents::LiveSessionStatus::kHandoverSource) {
      co_return fail(std::string("This session is reserved as a handover source and cannot be paused normally"));
    }
  }
  QZ_CO_TRY_VOID(co_await stop_taken_agent(state, session_id));
  {
    auto records = state.live_sessions.lock();
    // The registry was unlocked while the agent stopped, so the record is looked up again and the
    // earlier iterator is not reused. A record that has gone meanwhile is not an error. A failed
    // stop has already returned above, so it never marks the session idle.
    if (auto found = records->find(session_id); found != records->end()) {
      found->second.status = agents::LiveSessionStatus::kIdle;
      found->second.agent_ended = false;
    }
  }
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> pause_session_for_handover(
    agents::AppState& state, language_services::LanguageServiceManager& languages, std::string session_id) {
  using namespace session_pause_detail;
  QZ_CO_TRY(auto frame, co_await open_pause(state, session_id, "reserved as a handover source"));
  // The state is captured by reference, which holds because this coroutine waits for the job
  // before it goes on.
  auto reserve = [&state, session_id]() { return reserve_handover_source(state, session_id); };
  auto joined = co_await rt::run_blocking(std::move(reserve));
  if (!joined.has_value()) co_return fail("Session pause task failed: " + joined.error().display());
  QZ_CO_TRY_VOID(std::move(*joined));
  QZ_CO_TRY_VOID(co_await stop_taken_agent(state, session_id));
  co_await languages.shutdown_session(session_id);
  co_return Result<void, std::string>{};
}

}  // namespace qz::session_flows
