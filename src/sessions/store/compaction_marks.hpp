#pragma once
// Codex compaction failure marks: one row per marked session in
// codex_compaction_failed (no foreign key: a mark outlives its session and
// is never cleared).

#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::sessions {

// Marks the session (again), stamping the clock's time as RFC 3339 with
// +00:00. "Mark codex compaction failed: " + error.
Result<void> record_codex_compaction_failure(storage::Database& database, std::string_view session_id,
                                             const time::Clock& clock = time::system_clock());
// "Query codex compaction failed: " + error.
Result<bool> has_codex_compaction_failure(storage::Database& database, std::string_view session_id);

}  // namespace qz::sessions
