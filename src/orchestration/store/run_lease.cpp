/*
 * Finds a run that still holds a project's lease and refuses the caller with its id, or succeeds
 * when there is none.
 */
#include "orchestration/store/run_lease.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

Result<void> check_active_run_lease(storage::Connection& connection, std::string_view project_key,
                                    std::string_view project_text, std::optional<std::string_view> excluded) {
  // With no excluded run, ?2 is bound as NULL. The IS NULL test is then essential: id <> NULL is
  // never true in SQL, so without it no row would match and a held lease would look free.
  auto holder = storage::query_optional_value(
      connection,
      "SELECT id FROM orchestration_runs WHERE project_key = ?1 AND status NOT IN ('succeeded', 'failed', "
      "'cancelled') AND (?2 IS NULL OR id <> ?2) ORDER BY updated_at DESC, created_at DESC, id DESC LIMIT 1",
      &storage::Row::text, project_key, excluded);
  if (!holder) return fail(orchestration_sqlite_error("Check active orchestration lease failed", holder.error()));
  if (holder->has_value()) {
    return fail(invalid_orchestration_request(
        fmt::format("project {} already has nonterminal orchestration {}", project_text, **holder)));
  }
  return {};
}

}  // namespace qz::orchestration
