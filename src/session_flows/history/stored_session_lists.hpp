#pragma once
// The lists of stored sessions: every stored row, the most recent resumable
// sessions across projects, and one project's resumable history. Each reads
// the `sessions` table on the blocking pool, hides Team workers and
// orchestration-owned sessions (filter_listable_session_rows) and changes
// nothing. A database failure answers "Database error: " + the store's
// detail; a failed ownership check answers its text and no list.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "session_flows/history/resumable_session_entry.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Every stored session, newest `created_at` first.
boost::asio::awaitable<Result<std::vector<storage::PersistedSession>, std::string>> list_persisted_sessions(
    agents::AppState& state);

// At most `limit` (clamped to 1..100) resumable sessions, most recently
// closed first; rows without a resume token or a close time give no entry,
// so the answer may hold fewer.
boost::asio::awaitable<Result<std::vector<ResumableSessionEntry>, std::string>> list_recent_sessions(
    agents::AppState& state, std::int32_t limit);

// The same for the project stored under exactly `project_path`; an absent
// limit is 20.
boost::asio::awaitable<Result<std::vector<ResumableSessionEntry>, std::string>> list_session_history(
    agents::AppState& state, std::string project_path, std::optional<std::int32_t> limit);

// The resumable lists' limit: below 1 gives 1, above 100 gives 100.
[[nodiscard]] std::int32_t clamp_resumable_limit(std::int32_t limit);

}  // namespace qz::session_flows
