#pragma once
// The changelog line written into the primary session's changelog when a
// duo run ends: headline "Duo run: <task>", the outcome with the counts of
// turns, agreements, disagreements, repairs and drift, and the two agents.
// The run itself is not touched. Blocking: three statements, each under the
// database lock on its own.

#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/database.hpp"

namespace qz::duo {

// How much of the task the headline shows, in code points.
inline constexpr std::size_t kCompletionHeadlineTaskChars = 72;

// "Duo run not found: <id>", else the database error's display.
Result<void, std::string> log_duo_completion(storage::Database& database, std::string_view run_id,
                                             std::string_view outcome);

}  // namespace qz::duo
