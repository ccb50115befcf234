#pragma once
// Whether a session belongs to an orchestration run: listed as a managed
// session, a step attempt or a review execution. One SELECT EXISTS over the
// three tables under the database lock. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {

class Connection;
class Database;

// A blank id is held by no one and is answered without the lock. Failures
// (database errors): "Lock managed session lookup failed: poisoned mutex"
// when the lock is unusable, "Read managed session lookup failed: {detail}"
// when the query fails.
Result<bool> find_managed_session_binding(Database& database, std::string_view session_id);
// The same on a connection whose lock the caller already holds.
Result<bool> find_managed_session_binding(Connection& connection, std::string_view session_id);

// The durable managed-session marker: the owner that reserved the session,
// the purpose text and whether it was settled.
struct ManagedSessionMarker {
  std::string session_id;
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string purpose;
  bool settled = false;
};

// The session's row of orchestration_managed_sessions, or nothing (a blank
// id at once, without the lock). Failures: "Lock managed session marker
// failed: poisoned mutex", "Read managed session marker failed: {detail}".
Result<std::optional<ManagedSessionMarker>> read_managed_session_marker(Database& database,
                                                                        std::string_view session_id);

}  // namespace qz::storage
