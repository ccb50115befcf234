/*
 * Answers list and lookup requests from the in-memory registry of live sessions. Both lists run
 * the same two steps, copy_listable_records and then drop_owned_records, and differ only in
 * whether the copy is limited to a set of ids. Their result is a snapshot, since sessions may come
 * and go between the copy and the reply. get_session works the other way round: it settles
 * ownership first and touches the registry last.
 */
#include "session_flows/history/live_session_lists.hpp"

#include <optional>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "sessions/orchestration_ownership.hpp"

namespace qz::session_flows {
namespace live_session_lists_detail {

using Records = std::vector<agents::SessionRecord>;

// Copies the listable records of `ids` (all of them when absent): Team
// workers are left out before any check is paid for.
Records copy_listable_records(agents::AppState& state, const std::optional<std::vector<std::string>>& ids) {
  Records copied;
  auto sessions = state.live_sessions.lock();
  if (!ids) {
    copied.reserve(sessions->size());
    for (const auto& [id, record] : *sessions) {
      if (!record.team_run_bound) copied.push_back(agents::to_session_record(id, record));
    }
    return copied;
  }
  copied.reserve(ids->size());
  // The ids come from another table, so one may have no record here; it is skipped without an
  // error.
  for (const auto& id : *ids) {
    auto found = sessions->find(id);
    if (found != sessions->end() && !found->second.team_run_bound) {
      copied.push_back(agents::to_session_record(id, found->second));
    }
  }
  return copied;
}

boost::asio::awaitable<Result<Records, std::string>> drop_owned_records(agents::AppState& state, Records records) {
  // The job owns the copied records while it runs on the pool, and is mutable so that the kept
  // ones can be moved out. It holds state by reference, so state must outlive the job.
  auto job = [&state, records = std::move(records)]() mutable -> Result<Records, std::string> {
    Records shown;
    shown.reserve(records.size());
    for (auto& record : records) {
      QZ_TRY(bool owned, sessions::is_orchestration_managed_session_blocking(state, record.id));
      if (!owned) shown.push_back(std::move(record));
    }
    return shown;
  };
  // Two results are nested here: joined fails when the pool could not complete the job, and
  // otherwise holds the job's own Result, which is passed on unchanged.
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Session list task failed: " + joined.error().display());
  co_return std::move(*joined);
}

}  // namespace live_session_lists_detail

boost::asio::awaitable<Result<std::vector<agents::SessionRecord>, std::string>> list_sessions(
    agents::AppState& state) {
  auto records = live_session_lists_detail::copy_listable_records(state, std::nullopt);
  auto checked = live_session_lists_detail::drop_owned_records(state, std::move(records));
  co_return co_await std::move(checked);
}

boost::asio::awaitable<Result<std::vector<agents::SessionRecord>, std::string>> list_live_sessions(
    agents::AppState& state) {
  std::vector<std::string> running;
  {
    auto agents_table = co_await state.live_agents.lock();
    for (const auto& [id, handle] : *agents_table) {
      // An empty handle is skipped before it is asked anything. The ids are fixed at this moment:
      // an agent that stops right afterwards is still listed if its record remains.
      if (handle && handle->is_running()) running.push_back(id);
    }
  }
  auto records = live_session_lists_detail::copy_listable_records(state, running);
  auto checked = live_session_lists_detail::drop_owned_records(state, std::move(records));
  co_return co_await std::move(checked);
}

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> get_session(agents::AppState& state,
                                                                               std::string session_id) {
  QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, session_id, "inspected"));
  // The registry lock is taken after the last co_await, so the coroutine does not suspend while
  // holding it.
  auto sessions_table = state.live_sessions.lock();
  auto found = sessions_table->find(session_id);
  if (found == sessions_table->end()) co_return fail("Session not found: " + session_id);
  co_return agents::to_session_record(session_id, found->second);
}

}  // namespace qz::session_flows
