#pragma once
// The interface's loop runs kept durably: each run's state document is
// checked against its indexed columns before it is stored, so that a row
// never says one thing in its columns and another in its document. The
// loop's logic stays in the interface; nothing here reads the document
// beyond those members.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "terminal/loops/store/loop_runs.hpp"

namespace qz::terminal {

// The largest state document a save accepts (16 MiB, inclusive).
inline constexpr std::size_t kLoopSnapshotLimitBytes = 16u * 1024u * 1024u;

// Checks the run (required texts, status, timestamps, the document's size,
// form, schema version and indexed members, in that order) and upserts it as
// passed. Failures are the texts the interface shows.
Result<void, std::string> store_loop_run_state(storage::Database& database, const terminal::LoopRunRecord& run);
Result<std::optional<terminal::LoopRunRecord>, std::string> read_loop_run_state(storage::Database& database,
                                                                               std::string_view id);
// Every project's runs when `project_path` is absent; most recently updated first.
Result<std::vector<terminal::LoopRunRecord>, std::string> query_loop_run_states(
    storage::Database& database, std::optional<std::string_view> project_path);
Result<void, std::string> remove_loop_run_state(storage::Database& database, std::string_view id);

}  // namespace qz::terminal
