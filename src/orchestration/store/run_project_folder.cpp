/*
 * Reads a run's stored project path under the store lock, then checks that folder once the lock is
 * released.
 */
#include "orchestration/store/run_project_folder.hpp"

#include "orchestration/records/run_reads.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "orchestration/store/store_frame.hpp"

namespace qz::orchestration {

Result<Result<std::string>> resolve_run_project_folder(storage::Database& database, std::string_view run_id) {
  // Only the path leaves the lambda, so the lock covers the read and nothing else.
  QZ_TRY(const std::string project_path, with_store_lock(database, kLockOrchestrationDatabase,
                                                         [&](storage::Connection& connection) -> Result<std::string> {
                                                           QZ_TRY(const OrchestrationRun run,
                                                                  read_orchestration_run(connection, run_id));
                                                           return run.project_path;
                                                         }));
  // A bad folder is returned as a successful outer result holding a failed inner one, leaving the
  // caller to decide whether it matters.
  return check_project_path(project_path);
}

}  // namespace qz::orchestration
