/*
 * Gives back the reservation of a managed session whose start was undone, once no trace of the
 * session is found. The checks go from the registry's own refusals, through the durable row read
 * on the blocking pool, to the two in-memory tables, and the first trace or failure ends the call
 * with its text. Settling is the last step, so a refusal by an earlier check never gets as far as
 * the reservation.
 */
#include "sessions/managed_spawn_settlement.hpp"

#include <fmt/format.h>

#include "agents/app_state.hpp"
#include "agents/events/orchestration_session_owner.hpp"
#include "agents/events/orchestration_sessions.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/records/session_lookups.hpp"

namespace qz::sessions {
namespace managed_spawn_settlement_detail {

// Whether a `sessions` row of the id is left. Blocking.
Result<bool, std::string> durable_row_left(const std::shared_ptr<storage::Database>& database,
                                           const std::string& session_id) {
  auto found = storage::get_session_workspace_info(*database, session_id);
  if (!found.has_value()) return fail(found.error().display());
  return found->has_value();
}

}  // namespace managed_spawn_settlement_detail

boost::asio::awaitable<Result<void, std::string>> publish_orchestration_spawn(agents::AppState& state,
                                                                              ManagedSpawnContext context) {
  using namespace managed_spawn_settlement_detail;
  QZ_CO_TRY(const std::string id, agents::parse_orchestration_session_id(context.session_id));
  // This shared_ptr copy lives in the coroutine frame and keeps the registry alive across the
  // suspensions below.
  auto spawns = context.spawns ? context.spawns : state.orchestration_sessions;
  QZ_CO_TRY_VOID(spawns->check_spawn_settleable(id));
  auto read = [database = state.database, id] { return durable_row_left(database, id); };
  auto joined = co_await rt::run_blocking(std::move(read));
  if (!joined.has_value()) co_return fail(joined.error().display());
  // Two layers can fail: the pool job, handled above, and the read inside it, handled here.
  QZ_CO_TRY(const bool row_left, std::move(*joined));
  if (row_left) co_return fail(fmt::format("Session {} still has a durable session row after pre-claim rollback", id));
  bool materialized = state.live_sessions.lock()->contains(id);
  // The live_sessions guard is a temporary that is gone before this co_await, so the two tables
  // are never locked together.
  if (!materialized) {
    auto agents_table = co_await state.live_agents.lock();
    materialized = agents_table->contains(id);
  }
  if (materialized) co_return fail(fmt::format("Session {} still has live materialization after pre-claim rollback", id));
  co_return spawns->settle_spawn_reservation(id);
}

}  // namespace qz::sessions
