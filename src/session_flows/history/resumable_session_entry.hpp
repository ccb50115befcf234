#pragma once
// ResumableSessionEntry: a stored session as the Resume, history and crash
// recovery lists show it: the row's resume fields plus its latest changelog
// headlines. Snake-case keys, absent values written as null.

#include <optional>
#include <string>

#include "sessions/session_history_entry.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::storage {
class Database;
}

namespace qz::session_flows {

// The history listings' record, defined once with its wire form.
using ResumableSessionEntry = sessions::SessionHistoryEntry;

// The entry of a row under the given close time and resume token, with the
// session's five newest changelog headlines and its entry count; a failed
// headline lookup gives none and 0 (never an error). Blocking.
[[nodiscard]] ResumableSessionEntry build_resumable_entry(storage::Database& database,
                                                          const storage::PersistedSession& row, std::string closed_at,
                                                          std::string cli_session_id);

// The resumable lists' entry: only a row that has both a resume token (an
// empty one counts) and a close time yields one.
[[nodiscard]] std::optional<ResumableSessionEntry> resumable_entry_of_closed_row(storage::Database& database,
                                                                                const storage::PersistedSession& row);

}  // namespace qz::session_flows
