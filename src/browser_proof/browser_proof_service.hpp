#pragma once
// BrowserProofService: what the browser-proof commands call that reach the
// main database, one service registered among the managed state objects and
// built on the open main database: the run and finding lists that earlier
// versions stored.
//
// The browser_proof folder: the retirement text and the availability record
// (`browser_proof_availability`); the native runs a cancel can reach
// (`run_registry`, a managed state object of its own). Under `store/`: the
// store folder, the id rule and the relative-reference rule (`store_paths`);
// the evidence images and artifacts, the newest report and the install logs
// (`evidence_files`); the closed vocabularies (`bp_enums`); the records: runs
// and findings (`bp_result_records`), schedules and the configuration
// (`bp_definition_records`), catalogue items, journey contracts and test
// environments (`bp_journey_records`), the evidence report
// (`bp_evidence_records`); the rebuilding of older report shapes
// (`lenient_evidence`) and the report's reading (`evidence_report`); the
// seven plain reads of the store (`stored_records`) and the two lists
// (`stored_lists`, over the rows of `browser_proof_lists`).
//
// What the service keeps between calls: nothing but the database, so it needs
// no lock or strand of its own.
//
// The lists' database work runs on the blocking pool; a job that does not
// complete answers "The database task could not be completed: ...".

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "browser_proof/store/browser_proof_lists.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}  // namespace qz::storage

namespace qz::browser_proof {

class BrowserProofService {
 public:
  explicit BrowserProofService(storage::Database& database);
  BrowserProofService(const BrowserProofService&) = delete;
  BrowserProofService& operator=(const BrowserProofService&) = delete;

  // Every stored row of the project; "Failed to list Browser Proof runs: ..."
  // and "Failed to list Browser Proof findings: ..." on a database error.
  boost::asio::awaitable<Result<std::vector<BpRunListItem>, std::string>> list_runs(std::string project_path);
  boost::asio::awaitable<Result<std::vector<BpFindingListItem>, std::string>> list_findings(
      std::string project_path);

 private:
  storage::Database& database_;
};

}  // namespace qz::browser_proof
