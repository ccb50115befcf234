#pragma once
// Crash recovery of stored sessions: the rows a previous run left open
// (`was_open` = 1) that can be resumed, and their acknowledgement, which
// closes them so that they move to the Resume list.
//
// Listing is not read-only: an empty placeholder (no messages, no activity)
// loses its open flag, and of two or more open rows that claim one worktree
// and branch only the twin with the live transcript stays; the others are
// closed. Rows of sessions registered in this run's live session registry
// are never candidates, so a running session's row is neither listed, nor
// cleaned, nor retired, nor closed by an acknowledgement.
//
// Both commands do their database work under the worktree lifecycle lock
// (every statement on the blocking pool) and stamp times as RFC 3339 UTC
// with the offset written "+00:00".

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "session_flows/history/resumable_session_entry.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// The resumable crashed sessions, oldest first; `closed_at` falls back to
// `created_at`. Fails with the lock's text, "Database error: ..." for the
// candidate query, or a failed ownership check's text.
boost::asio::awaitable<Result<std::vector<ResumableSessionEntry>, std::string>> list_crashed_sessions(
    agents::AppState& state, const time::Clock& clock = time::system_clock());

// Checks every id first (the first owned one refuses the whole call), then
// for each id in order closes a row that is neither 'closed' nor 'errored'
// (stamped now + its position in milliseconds) and clears its open flag.
// Failures do not stop the loop; together they fail the call with "Failed to
// acknowledge one or more recovered sessions: " + "{id}: {error}" joined by
// "; " (changes already made stay).
boost::asio::awaitable<Result<void, std::string>> acknowledge_crashed_sessions(
    agents::AppState& state, std::vector<std::string> session_ids, const time::Clock& clock = time::system_clock());

// The key under which open rows claim one checkout: the trimmed worktree
// path and branch of a "worktree" session; none when either is blank.
struct WorktreeOwnerKey {
  std::string worktree_path;
  std::string branch;
  friend auto operator<=>(const WorktreeOwnerKey&, const WorktreeOwnerKey&) = default;
};
[[nodiscard]] std::optional<WorktreeOwnerKey> worktree_owner_key(const storage::PersistedSession& row);

// Of the candidates (in order), the indexes to retire: in each group of
// twins all but the greatest by stored messages, then `last_seen_at`, then
// `last_finished_at`, then `created_at` (absent below present, bytes
// compared); on a full tie the later candidate stays. Ascending.
[[nodiscard]] std::vector<std::size_t> twins_to_retire(const std::vector<storage::PersistedSession>& candidates);

}  // namespace qz::session_flows
