#pragma once
// The bulk clean-ups of session rows that start-up runs: expired transcripts
// and sessions a previous run left 'connected'. Each is one statement under
// the database lock; the session rows themselves stay.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {

class Database;

// Deletes the messages of sessions closed before now minus `retention_days`
// whole days (a text comparison with RFC 3339 +00:00 times; never-closed
// sessions keep theirs). A retention reaching back beyond the clock's range
// deletes nothing. "Delete expired messages failed: " + error.
Result<std::uint32_t> delete_expired_session_messages(Database& database, std::uint32_t retention_days,
                                                      const time::Clock& clock = time::system_clock());

// Closes every session still 'connected' that is not marked open, stamping
// `closed_at`; returns how many. "close_orphaned_connected_sessions failed: "
// + error.
Result<std::uint64_t> close_orphaned_connected_sessions(Database& database, std::string_view closed_at);

}  // namespace qz::storage
