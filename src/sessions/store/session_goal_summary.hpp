#pragma once
// A session's stored goal summary, read on its own: the changelog's digest
// puts it in front of the model.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::sessions {

// Absent for an unknown session and for a NULL goal; an empty goal is "".
// "Load session goal failed: " + error.
Result<std::optional<std::string>> get_session_goal_summary(storage::Database& database, std::string_view session_id);

}  // namespace qz::sessions
