#include "orchestration/managed/run_session_cancellation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "agents/claude_code/session/app_state.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "sessions/managed_session_cancel.hpp"
#include "storage/records/managed_session_binding.hpp"

// g++ 12 misreports the frame release of some coroutines here as a
// mismatched new/delete pair once they are inlined into their callers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qz::orchestration::managed {
namespace {

// A published session's cancellation must leave its durable marker settled.
boost::asio::awaitable<std::optional<std::string>> durable_settlement_failure(agents::AppState& state,
                                                                              const std::string& id) {
  auto database = state.database;
  if (!database) co_return fmt::format("{}: published session did not durably settle after cancellation", id);
  auto read = [database, id] { return storage::read_managed_session_marker(*database, id); };
  auto marker = co_await rt::run_blocking(std::move(read));
  if (!marker.has_value()) co_return fmt::format("{}: {}", id, marker.error().display());
  if (!marker->has_value()) co_return fmt::format("{}: {}", id, marker->error().display());
  if (!**marker || !(**marker)->settled) {
    co_return fmt::format("{}: published session did not durably settle after cancellation", id);
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> cancel_run_managed_sessions(agents::AppState& state,
                                                                                std::string run_id) {
  auto registry = std::dynamic_pointer_cast<ManagedSessionRegistry>(state.orchestration_sessions);
  if (!registry) co_return std::nullopt;
  auto listed = registry->list_run_session_entries(run_id);
  if (!listed.has_value()) co_return "One or more orchestration agent sessions failed to settle: " + listed.error();
  for (const auto& [id, entry] : *listed) entry->request_teardown();

  std::vector<std::string> failures;
  for (const auto& [id, entry] : *listed) {
    if (entry->purpose == OrchestrationSessionPurpose::kPrivateReview) continue;
    if (!entry->claimed.load() && !entry->published.load()) {
      const auto releasable = entry->purpose == OrchestrationSessionPurpose::kAgentTurn
                                  ? agents::OrchestrationReleasableSessionPurpose::kAgentTurn
                                  : agents::OrchestrationReleasableSessionPurpose::kWorkspaceMaterialization;
      if (auto released = registry->release_reservation(id, entry->owner, releasable); !released) {
        failures.push_back(fmt::format("{}: {}", id, released.error()));
      }
      continue;
    }
    auto cancelled = co_await sessions::cancel_managed_agent_session(state, id);
    if (!cancelled.has_value()) {
      failures.push_back(fmt::format("{}: {}", id, cancelled.error()));
    } else if (*cancelled && entry->published.load()) {
      if (auto unsettled = co_await durable_settlement_failure(state, id)) failures.push_back(std::move(*unsettled));
    }
  }
  if (failures.empty()) co_return std::nullopt;
  co_return "One or more orchestration agent sessions failed to settle: " + fmt::format("{}", fmt::join(failures, "; "));
}

}  // namespace qz::orchestration::managed

#pragma GCC diagnostic pop
