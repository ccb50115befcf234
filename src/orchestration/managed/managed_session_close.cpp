/*
 * Closes one session by handing the run cancellation a list with a single entry. Ownership is
 * proven first, then the lifecycle claim is taken, and only then is the entry looked up and marked
 * for teardown. The cancellation's optional failure text becomes the result.
 */
#include "orchestration/managed/managed_session_close.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "agents/session_tables/lifecycle_transitions.hpp"
#include "orchestration/managed/installed_registry.hpp"
#include "orchestration/managed/run_session_cancellation.hpp"
#include "orchestration/managed/session_lifecycle_claim.hpp"
#include "sessions/session_core.hpp"

namespace qz::orchestration::managed {

boost::asio::awaitable<Result<void, std::string>> close_managed_session(sessions::SessionCore& core,
                                                                        std::string session_id,
                                                                        agents::OrchestrationAgentSessionOwner owner) {
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_CO_TRY(const agents::OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_CO_TRY(const auto registry, installed_managed_registry(core.orchestration_sessions()));
  // Only the proof of ownership: the teardown takes the turn lock itself,
  // as the session's close authority.
  QZ_CO_TRY_VOID(registry->acquire_session_turn_lock_for_stop(id, checked));
  // The claim lives until the coroutine ends, so it covers the whole teardown awaited below.
  QZ_CO_TRY(const auto claim, require_session_lifecycle(core.lifecycle_transitions(), id));
  QZ_CO_TRY(EntryHandle entry, registry->find(id));
  // The lookup can succeed with a null entry, or find one that has already retired; both are
  // refused before a teardown is requested.
  if (!entry || entry->retired.load()) co_return fail(fmt::format("Session {} is not owned by the orchestrator", id));
  // This must come before the list is built, because the handle is moved into it.
  entry->request_teardown();
  std::vector<std::pair<std::string, EntryHandle>> listed;
  listed.emplace_back(id, std::move(entry));
  auto failure = co_await cancel_listed_managed_sessions(core, std::move(listed));
  if (failure) co_return fail(std::move(*failure));
  co_return Result<void, std::string>{};
}

}  // namespace qz::orchestration::managed
