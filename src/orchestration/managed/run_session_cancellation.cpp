/*
 * Ends a list of managed sessions one after the other and gathers what went wrong into a single
 * text. How a session is ended depends on its entry: a private review is waited for, a bare
 * reservation is released, and anything else is cancelled through the session core. If a cancelled
 * session had been published, its durable marker is then read back as proof. A failure does not
 * stop the loop, so the remaining sessions are still ended.
 */
#include "orchestration/managed/run_session_cancellation.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "agents/events/review_event_registry.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "orchestration/managed/session_lifecycle_claim.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "sessions/managed_session_cancel.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"

namespace qz::orchestration::managed {
namespace {

// A published session's cancellation must leave its exact durable marker
// settled.
boost::asio::awaitable<std::optional<std::string>> durable_settlement_failure(sessions::SessionCore& core,
                                                                              const std::string& id,
                                                                              const EntryHandle& entry) {
  auto database = core.database();
  // The job borrows core by reference, which holds because this coroutine waits for the job before
  // it returns.
  auto read = [&core, database, id, entry] {
    return claimed_spawn_is_settled(core.review_events().get(), core.orchestration_sessions(), *database, id, *entry);
  };
  auto settled = co_await rt::run_blocking(std::move(read));
  // Three layers are unpacked here: the outer result is that of run_blocking, the next that of
  // claimed_spawn_is_settled, and the innermost value is its yes or no.
  if (!settled.has_value()) co_return fmt::format("{}: {}", id, settled.error().display());
  if (!settled->has_value()) co_return fmt::format("{}: {}", id, settled->error());
  if (!**settled) co_return fmt::format("{}: published session did not durably settle after cancellation", id);
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> cancel_run_managed_sessions(sessions::SessionCore& core,
                                                                               std::string run_id) {
  auto registry = std::dynamic_pointer_cast<ManagedSessionRegistry>(core.orchestration_sessions());
  // An empty slot or another kind of registry holds no entries to cancel, which counts as success.
  if (!registry) co_return std::nullopt;
  auto listed = registry->list_run_session_entries(run_id);
  if (!listed.has_value()) co_return "One or more orchestration agent sessions failed to settle: " + listed.error();
  // Every entry is flagged before the first wait. A private review ends only on this request, so
  // waiting for its release without it might not return, and the later sessions can begin stopping
  // while earlier ones are still being handled.
  for (const auto& [id, entry] : *listed) entry->request_teardown();
  co_return co_await cancel_listed_managed_sessions(core, std::move(*listed));
}

boost::asio::awaitable<std::optional<std::string>> cancel_listed_managed_sessions(
    sessions::SessionCore& core, std::vector<std::pair<std::string, EntryHandle>> listed) {
  auto registry = std::dynamic_pointer_cast<ManagedSessionRegistry>(core.orchestration_sessions());
  if (!registry) co_return std::nullopt;
  std::vector<std::string> failures;
  for (const auto& [id, entry] : listed) {
    if (entry->purpose == OrchestrationSessionPurpose::kPrivateReview) {
      // A review watches its teardown flag, stops its reviewer and settles
      // itself; the sessions are ended only once it has let go of its entry.
      co_await entry->released();
      continue;
    }
    // Neither claimed nor published means that only a reservation exists, so there is no session
    // to tear down. Private reviews were handled above, which is why a purpose other than an agent
    // turn is taken as workspace materialization.
    if (!entry->claimed.load() && !entry->published.load()) {
      const auto releasable = entry->purpose == OrchestrationSessionPurpose::kAgentTurn
                                  ? agents::OrchestrationReleasableSessionPurpose::kAgentTurn
                                  : agents::OrchestrationReleasableSessionPurpose::kWorkspaceMaterialization;
      if (auto released = registry->release_reservation(id, entry->owner, releasable); !released) {
        failures.push_back(fmt::format("{}: {}", id, released.error()));
      }
      continue;
    }
    // An error is recorded, and an answer of false needs no further check. The published flag is
    // read after the wait, so a session published while it was being cancelled is checked as well.
    auto cancelled = co_await core.cancel_managed_agent_session(id);
    if (!cancelled.has_value()) {
      failures.push_back(fmt::format("{}: {}", id, cancelled.error()));
    } else if (*cancelled && entry->published.load()) {
      if (auto unsettled = co_await durable_settlement_failure(core, id, entry)) {
        failures.push_back(std::move(*unsettled));
      }
    }
  }
  if (failures.empty()) co_return std::nullopt;
  // Two failures come out as "s1: reason; s2: reason" after the fixed prefix.
  co_return "One or more orchestration agent sessions failed to settle: " + fmt::format("{}", fmt::join(failures, "; "));
}

}  // namespace qz::orchestration::managed
