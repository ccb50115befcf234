#include "session_flows/history/crashed_sessions.hpp"

#include <chrono>
#include <map>
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"
#include "session_flows/history/listable_session_rows.hpp"
#include "session_flows/history/session_history_internal.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "storage/database.hpp"
#include "storage/records/session_updates.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace crashed_sessions_detail {

using Rows = std::vector<storage::PersistedSession>;
using Entries = std::vector<ResumableSessionEntry>;

std::string plus_zero_offset_instant(time::TimePoint at) {
  return time::rfc3339(at, time::Fraction::kAuto, time::Offset::kNumericOffset);
}

std::unordered_set<std::string> registered_session_ids(agents::AppState& state) {
  std::unordered_set<std::string> ids;
  auto sessions = state.live_sessions.lock();
  for (const auto& entry : *sessions) ids.insert(entry.first);
  return ids;
}

// An optional text as a debug print shows it: Some("b") or None.
std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

auto twin_rank(const storage::PersistedSession& row) {
  return std::tie(row.has_stored_messages, row.last_seen_at, row.last_finished_at, row.created_at);
}

// Placeholders lose their open flag; rows without a resume token stay as
// they are. What remains are the candidates, in order.
Rows classify_candidates(storage::Database& database, Rows rows) {
  Rows candidates;
  for (auto& row : rows) {
    if (!row.has_stored_messages && !row.had_activity) {
      if (auto cleared = storage::set_session_was_open(database, row.id, false); cleared.has_value()) {
        QZ_LOG_INFO(kSessionHistoryLogTarget, "[list_crashed_sessions] skipping + cleaning empty placeholder id={} name={}",
                    row.id, row.name);
      } else {
        QZ_LOG_WARN(kSessionHistoryLogTarget,
                    "[list_crashed_sessions] failed to clear was_open for empty placeholder {}: {}", row.id,
                    cleared.error().display());
      }
      continue;
    }
    if (!row.cli_session_id || row.cli_session_id->empty()) {
      QZ_LOG_INFO(kSessionHistoryLogTarget,
                  "[list_crashed_sessions] skipping session with no resume token id={} name={} (was_open kept)",
                  row.id, row.name);
      continue;
    }
    candidates.push_back(std::move(row));
  }
  return candidates;
}

// Closes the retired twins with one instant and takes them out of the
// candidates whether or not their update worked (a failed one comes back at
// the next call).
Rows retire_duplicate_worktree_owners(storage::Database& database, Rows candidates, const time::Clock& clock) {
  const auto retired = twins_to_retire(candidates);
  if (retired.empty()) return candidates;
  const std::string closed_at = plus_zero_offset_instant(clock.now());
  std::vector<bool> is_retired(candidates.size(), false);
  for (std::size_t index : retired) {
    is_retired[index] = true;
    const auto& row = candidates[index];
    if (auto done = storage::retire_duplicate_worktree_owner(database, row.id, closed_at); done.has_value()) {
      QZ_LOG_INFO(kSessionHistoryLogTarget,
                  "[list_crashed_sessions] retired duplicate worktree owner id={} name={} branch={} — kept the twin "
                  "with the live transcript",
                  row.id, row.name, debug_optional(row.branch));
    } else {
      QZ_LOG_WARN(kSessionHistoryLogTarget, "[list_crashed_sessions] failed to retire duplicate worktree owner {}: {}",
                  row.id, done.error().display());
    }
  }
  Rows kept;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    if (!is_retired[index]) kept.push_back(std::move(candidates[index]));
  }
  return kept;
}

Result<Entries, std::string> list_crashed_locked(agents::AppState& state, const std::unordered_set<std::string>& live,
                                                 const time::Clock& clock) {
  auto& database = *state.database;
  auto read = storage::list_crashed_session_rows(database);
  if (!read.has_value()) return fail(read.error().display());
  QZ_TRY(auto rows, filter_listable_session_rows(state, std::move(*read)));
  std::erase_if(rows, [&](const storage::PersistedSession& row) { return live.contains(row.id); });
  auto candidates = retire_duplicate_worktree_owners(database, classify_candidates(database, std::move(rows)), clock);
  Entries entries;
  entries.reserve(candidates.size());
  for (const auto& row : candidates) {
    QZ_LOG_INFO(kSessionHistoryLogTarget,
                "[list_crashed_sessions] entry id={} name={} project_path={} cli_session_id={} had_activity={} "
                "has_stored_messages={}",
                row.id, row.name, row.project_path, *row.cli_session_id, row.had_activity, row.has_stored_messages);
    entries.push_back(build_resumable_entry(database, row, row.closed_at.value_or(row.created_at), *row.cli_session_id));
  }
  return entries;
}

std::vector<std::string> acknowledge_locked(storage::Database& database, const std::vector<std::string>& session_ids,
                                            const std::unordered_set<std::string>& live, time::TimePoint now) {
  std::vector<std::string> failures;
  for (std::size_t position = 0; position < session_ids.size(); ++position) {
    const std::string& id = session_ids[position];
    if (live.contains(id)) {
      QZ_LOG_INFO(kSessionHistoryLogTarget, "[acknowledge_crashed_sessions] {} runs in this session; left open", id);
      continue;
    }
    const std::string stamp = plus_zero_offset_instant(now + std::chrono::milliseconds(position));
    if (auto promoted = storage::mark_session_row_closed_if_stale(database, id, stamp); !promoted.has_value()) {
      const std::string error = promoted.error().display();
      QZ_LOG_WARN(kSessionHistoryLogTarget, "Failed to promote stale session {}: {}", id, error);
      failures.push_back(id + ": " + error);
    } else if (*promoted) {
      QZ_LOG_INFO(kSessionHistoryLogTarget, "[acknowledge_crashed_sessions] Promoted {} to closed for Resume list", id);
    }
    if (auto cleared = storage::set_session_was_open(database, id, false); !cleared.has_value()) {
      const std::string error = cleared.error().display();
      QZ_LOG_WARN(kSessionHistoryLogTarget, "Failed to clear was_open for {}: {}", id, error);
      failures.push_back(id + ": " + error);
    }
  }
  return failures;
}

}  // namespace crashed_sessions_detail

std::optional<WorktreeOwnerKey> worktree_owner_key(const storage::PersistedSession& row) {
  if (row.isolation != "worktree" || !row.worktree_path || !row.branch) return std::nullopt;
  WorktreeOwnerKey key{std::string(trim_white_space(*row.worktree_path)), std::string(trim_white_space(*row.branch))};
  if (key.worktree_path.empty() || key.branch.empty()) return std::nullopt;
  return key;
}

std::vector<std::size_t> twins_to_retire(const std::vector<storage::PersistedSession>& candidates) {
  std::map<WorktreeOwnerKey, std::vector<std::size_t>> groups;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    if (auto key = worktree_owner_key(candidates[index])) groups[std::move(*key)].push_back(index);
  }
  std::vector<std::size_t> retired;
  for (const auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    std::size_t kept = members.front();
    for (std::size_t index : members) {
      // ">=": on a full tie the later twin wins.
      if (crashed_sessions_detail::twin_rank(candidates[index]) >= crashed_sessions_detail::twin_rank(candidates[kept])) {
        kept = index;
      }
    }
    for (std::size_t index : members) {
      if (index != kept) retired.push_back(index);
    }
  }
  std::sort(retired.begin(), retired.end());
  return retired;
}

boost::asio::awaitable<Result<std::vector<ResumableSessionEntry>, std::string>> list_crashed_sessions(
    agents::AppState& state, const time::Clock& clock) {
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  auto live = crashed_sessions_detail::registered_session_ids(state);
  auto job = [&state, &clock, guard = std::move(guard), live = std::move(live)]() {
    return crashed_sessions_detail::list_crashed_locked(state, live, clock);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Crashed session list task failed: " + joined.error().display());
  co_return std::move(*joined);
}

boost::asio::awaitable<Result<void, std::string>> acknowledge_crashed_sessions(agents::AppState& state,
                                                                               std::vector<std::string> session_ids,
                                                                               const time::Clock& clock) {
  for (const auto& id : session_ids) {
    QZ_CO_TRY_VOID(co_await sessions::refuse_orchestration_managed_session(state, id,
                                                                          "acknowledged through crash recovery"));
  }
  QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
  auto live = crashed_sessions_detail::registered_session_ids(state);
  const auto now = clock.now();
  auto job = [&state, guard = std::move(guard), live = std::move(live), ids = std::move(session_ids), now]() {
    return crashed_sessions_detail::acknowledge_locked(*state.database, ids, live, now);
  };
  auto joined = co_await rt::run_blocking(std::move(job));
  if (!joined.has_value()) co_return fail("Crash acknowledgement task failed: " + joined.error().display());
  if (!joined->empty()) {
    co_return fail("Failed to acknowledge one or more recovered sessions: " + fmt::format("{}", fmt::join(*joined, "; ")));
  }
  co_return Result<void, std::string>{};
}

}  // namespace qz::session_flows
