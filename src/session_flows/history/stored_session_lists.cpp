#include "session_flows/history/stored_session_lists.hpp"

#include <algorithm>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "session_flows/history/listable_session_rows.hpp"
#include "session_flows/history/session_history_internal.hpp"
#include "storage/database.hpp"
#include "storage/transaction.hpp"

namespace qz::session_flows {
namespace stored_session_lists_detail {

using Entries = std::vector<ResumableSessionEntry>;

// Reads, filters and turns the rows into entries on the blocking pool: one
// hop for the whole list rather than one per ownership check.
template <class Read>
boost::asio::awaitable<Result<Entries, std::string>> list_resumable(agents::AppState& state, Read read,
                                                                    bool log_history) {
  auto job = [&state, read = std::move(read), log_history]() -> Result<Entries, std::string> {
    auto rows = read(*state.database);
    if (!rows.has_value()) return fail(rows.error().display());
    QZ_TRY(auto shown, filter_listable_session_rows(state, std::move(*rows)));
    Entries entries;
    entries.reserve(shown.size());
    for (const auto& row : shown) {
      auto entry = resumable_entry_of_closed_row(*state.database, row);
      if (!entry) continue;
      if (log_history) {
        QZ_LOG_INFO(kSessionHistoryLogTarget,
                    "[list_session_history] session={} name={} has_stored_messages={} closed_at={}", entry->session_id,
                    entry->name, entry->has_stored_messages, entry->closed_at);
      }
      entries.push_back(std::move(*entry));
    }
    return entries;
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Session list task failed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace stored_session_lists_detail

std::int32_t clamp_resumable_limit(std::int32_t limit) { return std::clamp<std::int32_t>(limit, 1, 100); }

boost::asio::awaitable<Result<std::vector<storage::PersistedSession>, std::string>> list_persisted_sessions(
    agents::AppState& state) {
  using Rows = std::vector<storage::PersistedSession>;
  auto job = [&state]() -> Result<Rows, std::string> {
    // Every row is checked for an owner: the durable half of those checks is
    // read in the listing's own lock and read snapshot, one statement run
    // per row, instead of taking the lock and the file's read lock again for
    // each row. A snapshot that cannot begin only loses that saving.
    DurableOwnership durable;
    auto rows = state.database->with_connection([&](storage::Connection& connection) -> Result<Rows> {
      auto snapshot = storage::Transaction::begin(connection);
      QZ_TRY(Rows listed, storage::list_session_rows(connection));
      durable = DurableOwnership::read(state, connection, listed);
      if (snapshot.has_value()) (void)snapshot->commit();
      return listed;
    });
    if (!rows.has_value()) return fail(rows.error().display());
    return filter_listable_session_rows(state, std::move(*rows), durable);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Session list task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<std::vector<ResumableSessionEntry>, std::string>> list_recent_sessions(
    agents::AppState& state, std::int32_t limit) {
  const std::int32_t effective = clamp_resumable_limit(limit);
  auto read = [effective](storage::Database& database) { return storage::list_recent_session_rows(database, effective); };
  auto listing = stored_session_lists_detail::list_resumable(state, std::move(read), false);
  co_return co_await std::move(listing);
}

boost::asio::awaitable<Result<std::vector<ResumableSessionEntry>, std::string>> list_session_history(
    agents::AppState& state, std::string project_path, std::optional<std::int32_t> limit) {
  const std::int32_t effective = limit ? clamp_resumable_limit(*limit) : 20;
  auto read = [effective, project_path = std::move(project_path)](storage::Database& database) {
    return storage::list_project_session_history(database, project_path, effective);
  };
  auto listing = stored_session_lists_detail::list_resumable(state, std::move(read), true);
  co_return co_await std::move(listing);
}

}  // namespace qz::session_flows
