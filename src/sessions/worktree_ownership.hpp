#pragma once
// Whether another session owns a worktree: the test a session's close (and
// the roll-back of a failed start) makes before it may sweep a worktree.
// Paths are compared by their path identity (platform::paths_match_normalized).

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}
namespace qz::storage {
class Database;
}

namespace qz::sessions {

// True when a stored session other than `excluded_session_id` has isolation
// "worktree", a worktree path naming `path` and, with `open_only`, a status
// other than "closed" and "errored". Fails with the row listing's display
// text. Blocking (database, path resolution).
Result<bool, std::string> find_persisted_session_for_path(storage::Database& database,
                                                          std::string_view excluded_session_id,
                                                          std::string_view path, bool open_only);

// Owned when a live session record other than `session_id`, not closed, has
// a worktree path naming `worktree_path` (scanned under the live-session lock
// alone), or when find_persisted_session_for_path finds an open stored owner
// (run on the blocking pool afterwards). Its failure is the stored check's
// text; without a database only the live records are asked.
boost::asio::awaitable<Result<bool, std::string>> worktree_owned_by_other_session(agents::AppState& state,
                                                                                 std::string session_id,
                                                                                 std::string worktree_path);

}  // namespace qz::sessions
