#pragma once
// The row filter of every stored-session list: Team workers and sessions an
// orchestration run owns are not shown.

#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// Keeps the rows to show, in the order received. A `team_role` of exactly
// "worker" drops a row without a check; every other row costs one ownership
// check, and an owned session's row is dropped. The first failing check
// fails the whole filter with its text: a list is all or nothing. Blocking.
Result<std::vector<storage::PersistedSession>, std::string> filter_listable_session_rows(
    const agents::AppState& state, std::vector<storage::PersistedSession> rows);

}  // namespace qz::session_flows
