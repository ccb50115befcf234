#include "storage/records/managed_session_binding.hpp"

#include <cstdint>
#include <string>

#include "storage/connection.hpp"
#include "storage/database.hpp"

namespace qz::storage {
namespace managed_session_binding_detail {

// One statement, so the three tables are read in one snapshot.
constexpr std::string_view kBindingSql =
    "SELECT EXISTS (SELECT 1 FROM orchestration_managed_sessions WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_step_attempts WHERE session_id = ?1) "
    "OR EXISTS (SELECT 1 FROM orchestration_review_executions WHERE session_id = ?1)";

}  // namespace managed_session_binding_detail

Result<bool> find_managed_session_binding(Database& database, std::string_view session_id) {
  bool ran = false;
  auto found = database.with_connection([&](Connection& connection) -> Result<bool> {
    ran = true;
    auto value = connection.query_value<std::int64_t>(managed_session_binding_detail::kBindingSql,
                                                      std::string(session_id));
    if (!value) return fail(AppError::database("Read managed session lookup failed: " + value.error().message));
    return value->value_or(0) != 0;
  });
  if (!found && !ran) {
    return fail(AppError::database("Lock managed session lookup failed"));
  }
  return found;
}

}  // namespace qz::storage
