/*
 * Loads the session table once into a vector that a caller then scans by id, so several checks can
 * rest on the same listing.
 */
#include "session_flows/history/stored_session_rows.hpp"

#include "agents/app_state.hpp"
#include "core/runtime/blocking_pool.hpp"

namespace qz::session_flows {

boost::asio::awaitable<Result<std::vector<storage::PersistedSession>, std::string>> read_session_rows(
    agents::AppState& state) {
  auto list = [database = state.database] { return storage::list_session_rows(*database); };
  auto joined = co_await rt::run_blocking(std::move(list));
  if (!joined.has_value()) co_return fail("Database error: " + joined.error().display());
  // Two layers can fail: the pool job outside, the listing inside, whose text passes on unchanged.
  if (!joined->has_value()) co_return fail(joined->error().display());
  co_return std::move(**joined);
}

const storage::PersistedSession* find_session_row(const std::vector<storage::PersistedSession>& rows,
                                                  std::string_view session_id) {
  for (const auto& row : rows) {
    // Points into `rows`, so the caller must keep that vector alive and unmodified.
    if (row.id == session_id) return &row;
  }
  return nullptr;
}

}  // namespace qz::session_flows
