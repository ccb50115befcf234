#pragma once
// Whether a session belongs to an orchestration run: listed as a managed
// session, a step attempt or a review execution. One SELECT EXISTS over the
// three tables under the database lock. Blocking.

#include <string_view>

#include "core/result.hpp"

namespace qz::storage {

class Database;

// Failures (database errors): "Lock managed session lookup failed" when the
// lock cannot be taken, "Read managed session lookup failed: {detail}" when
// the query fails.
Result<bool> find_managed_session_binding(Database& database, std::string_view session_id);

}  // namespace qz::storage
