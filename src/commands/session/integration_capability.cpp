/*
 * Checks a capability against the stored merge_integration_runs row before a repair prompt goes
 * out. The check rejects a revision below 1 without touching the database, loads the row through
 * read_run, compares the identity fields, and only then parses the payload for the run's phase. It
 * reads and writes nothing back, so success describes the row as it was at that read and reserves
 * nothing.
 */
#include "commands/session/integration_capability.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/app_error.hpp"
#include "core/json/parse.hpp"
#include "platform/fs/path_identity.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/query/row.hpp"

namespace qz::commands {
namespace integration_capability_detail {

struct StoredRun {
  std::string status;
  std::int64_t revision = 0;
  std::string current_session_id;
  std::string project_path;
  std::string source_worktree_path;
  std::string source_branch;
  std::string payload_json;
};

// The column order is a contract with read_run, which reads by position: status is 0, revision 1,
// payload_json 6. A column added in the middle shifts every index after it.
constexpr std::string_view kRunSql =
    "SELECT status, revision, current_session_id, project_path, source_worktree_path, source_branch, payload_json "
    "FROM merge_integration_runs WHERE run_id = ?1";

// Two layers of result: the outer error means the query or a column read failed, while an empty
// optional inside a success means no row has this run id. The caller gives each its own message.
Result<std::optional<StoredRun>> read_run(storage::Database& database, const std::string& run_id) {
  return database.with_connection([&](storage::Connection& connection) -> Result<std::optional<StoredRun>> {
    auto row = storage::query_optional_row(
        connection, kRunSql,
        [](const storage::Row& row) -> Result<StoredRun, storage::SqlError> {
          StoredRun run;
          QZ_TRY(run.status, row.text(0));
          QZ_TRY(run.revision, row.int64(1));
          QZ_TRY(run.current_session_id, row.text(2));
          QZ_TRY(run.project_path, row.text(3));
          QZ_TRY(run.source_worktree_path, row.text(4));
          QZ_TRY(run.source_branch, row.text(5));
          QZ_TRY(run.payload_json, row.text(6));
          return run;
        },
        run_id);
    if (!row.has_value()) return fail(AppError::database(row.error().message));
    return std::move(*row);
  });
}

// The run's phase as its payload records it ("state"); empty when absent.
std::string run_state(const std::string& payload_json) {
  auto parsed = json::parse(payload_json);
  // An unreadable payload gives the same empty string as a missing or non-string "state". The
  // caller accepts only two named phases, so all of these end in a refusal.
  if (!parsed.has_value()) return {};
  const json::Value* state = parsed->find("state");
  return state != nullptr && state->is_string() ? *state->as_string() : std::string();
}

}  // namespace integration_capability_detail

Result<void, std::string> check_repair_send_capability(storage::Database& database,
                                                       const MergeIntegrationMutationCapability& capability,
                                                       const std::string& target_session_id) {
  using namespace integration_capability_detail;
  // The field's default is 0, so a capability whose revision was never filled in stops here.
  if (capability.expected_revision < 1) return fail(std::string("The supervised integration revision must be at least 1."));
  auto stored = read_run(database, capability.run_id);
  if (!stored.has_value()) return fail("Couldn't load supervised integration ownership: " + stored.error().display());
  if (!stored->has_value()) {
    return fail(fmt::format("The supervised integration receipt {} no longer exists.", capability.run_id));
  }
  const StoredRun& run = **stored;
  // Ids, branch and revision must match exactly, while the two paths go through the platform's
  // normalized comparison. With expected revision 4 and live revision 5, the capability is refused
  // even if all else agrees.
  const bool owns = run.status != "completed" && run.status != "cancelled" &&
                    run.revision == capability.expected_revision && run.current_session_id == capability.session_id &&
                    platform::paths_match_normalized(run.project_path, capability.project_path) &&
                    platform::paths_match_normalized(run.source_worktree_path, capability.worktree_path) &&
                    run.source_branch == capability.source_branch;
  if (!owns) {
    return fail(fmt::format("The supervised integration capability is stale or does not own the supplied Git/session "
                            "identity (expected revision {}, live revision {}).",
                            capability.expected_revision, run.revision));
  }
  const std::string state = run_state(run.payload_json);
  // The capability's session already equals the run's current session here, so this also ties the
  // target to that session.
  if (capability.session_id != target_session_id || (state != "resolving" && state != "verifying")) {
    return fail(std::string("The supervised integration receipt is not at an authorized repair-send boundary."));
  }
  return {};
}

}  // namespace qz::commands
