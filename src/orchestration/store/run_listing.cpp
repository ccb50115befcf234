/*
 * Lists runs in two ways: a filtered, limited listing over any status, and an unlimited one of
 * runs that have not ended. Both turn the project path into a key and path pair before taking the
 * store lock, then run one query and decode its rows with decode_run_row. The first keeps a fixed
 * statement and switches filters off through bound values; the second picks between two
 * statements.
 */
#include "orchestration/store/run_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "orchestration/records/store_lock.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::orchestration {

Result<std::vector<OrchestrationRun>> list_orchestration_runs(storage::Database& database,
                                                              const std::optional<std::string>& project_path,
                                                              std::optional<OrchestrationRunStatus> status,
                                                              std::optional<std::int64_t> limit) {
  static constexpr storage::ListSentences kSentences{
      "Prepare orchestration run list failed: ", "List orchestration runs failed: ",
      "Decode orchestration runs failed: "};
  // The filter values are bound whether used or not; a flag (and an empty
  // status, which no run has) switches each filter off.
  const std::string query = fmt::format(
      "SELECT {} FROM orchestration_runs WHERE (?1 = 0 OR project_key = ?2 OR project_path = ?3) "
      "AND (?4 = '' OR status = ?4) ORDER BY created_at DESC, id DESC LIMIT ?5",
      kRunColumns);
  // The key is resolved on the file system, so before the connection is taken.
  const auto keys = project_path ? project_run_filter_keys(*project_path) : std::pair<std::string, std::string>{};
  // Without a path the flag is 0, so ?1 = 0 holds for each row and the two empty keys bound beside
  // it have no effect.
  const std::int64_t filtered = project_path ? 1 : 0;
  const std::string status_text = status ? std::string(run_status_text(*status)) : std::string();
  // A limit of 0 or below becomes 1, and 1000 becomes 500.
  const std::int64_t rows = std::clamp(limit.value_or(kDefaultRunListLimit), std::int64_t{1}, kMaximumRunListLimit);
  return with_store_lock(database, kLockOrchestrationDatabase,
                         [&](storage::Connection& connection) -> Result<std::vector<OrchestrationRun>> {
                           return storage::query_list(connection, query, kSentences, decode_run_row, filtered,
                                                      keys.first, keys.second, status_text, rows);
                         });
}

Result<std::vector<OrchestrationRun>> list_recovery_runs(storage::Database& database,
                                                         const std::optional<std::string>& project_path) {
  static constexpr storage::ListSentences kSentences{"Prepare recovery run list failed: ",
                                                      "List recovery runs failed: ", "Decode recovery runs failed: "};
  // This is the shared start of both statements below, each of which adds its own ending. No LIMIT
  // is added, so a caller gets the whole set.
  const std::string nonterminal = fmt::format(
      "SELECT {} FROM orchestration_runs WHERE status NOT IN ('succeeded', 'failed', 'cancelled')", kRunColumns);
  // The key is resolved on the file system, so before the connection is taken.
  const auto keys = project_path ? std::optional(project_run_filter_keys(*project_path)) : std::nullopt;
  return with_store_lock(
      database, kLockOrchestrationDatabase,
      [&](storage::Connection& connection) -> Result<std::vector<OrchestrationRun>> {
        if (!keys) {
          return storage::query_list(connection, nonterminal + " ORDER BY updated_at DESC", kSentences, decode_run_row);
        }
        // The parentheses around the OR matter: AND binds tighter, so without them a finished run
        // whose project_path matches would be listed too.
        return storage::query_list(
            connection, nonterminal + " AND (project_key = ?1 OR project_path = ?2) ORDER BY updated_at DESC",
            kSentences, decode_run_row, keys->first, keys->second);
      });
}

}  // namespace qz::orchestration
