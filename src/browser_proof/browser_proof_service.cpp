/*
 * Runs the two stored-list reads as database jobs and hands their results to the awaiting command.
 */
#include "browser_proof/browser_proof_service.hpp"

#include <utility>

#include "browser_proof/store/stored_lists.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::browser_proof {

// Keeps a reference and owns nothing, so the database must outlive the service and its unfinished
// jobs.
BrowserProofService::BrowserProofService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<std::vector<BpRunListItem>, std::string>> BrowserProofService::list_runs(
    std::string project_path) {
  // The path is moved into the job, which therefore needs nothing from the caller while it runs.
  return storage::on_database(database_, [project_path = std::move(project_path)](storage::Database& database) {
    return list_browser_proof_runs(database, project_path);
  });
}

boost::asio::awaitable<Result<std::vector<BpFindingListItem>, std::string>> BrowserProofService::list_findings(
    std::string project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](storage::Database& database) {
    return list_browser_proof_findings(database, project_path);
  });
}

}  // namespace qz::browser_proof
