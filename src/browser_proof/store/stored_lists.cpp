/*
 * Reads the two lists straight from the caller's database, querying again on each call. Both
 * results go through the same helper with a prefix of their own, so a failure tells which list
 * could not be read.
 */
#include "browser_proof/store/stored_lists.hpp"

#include "core/displayed_error.hpp"

namespace qz::browser_proof {

Result<std::vector<BpRunListItem>, std::string> list_browser_proof_runs(storage::Database& database,
                                                                        std::string_view project_path) {
  return displayed(list_bp_run_rows(database, project_path), "Failed to list Browser Proof runs: ");
}

Result<std::vector<BpFindingListItem>, std::string> list_browser_proof_findings(storage::Database& database,
                                                                                std::string_view project_path) {
  return displayed(list_bp_finding_rows(database, project_path), "Failed to list Browser Proof findings: ");
}

}  // namespace qz::browser_proof
