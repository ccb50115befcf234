#pragma once
// Browser-proof run and finding lists: the read-only listings of the runs and
// findings that earlier versions stored. A summary_json that is not valid
// JSON lists as the JSON null value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}  // namespace qz::storage

namespace qz::browser_proof {

struct BpRunListItem {
  std::string id;
  std::string environment;
  std::string run_type;
  std::string status;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> commit_hash;
  json::Value summary;
};

struct BpFindingListItem {
  std::string id;
  std::string journey_id;
  std::string environment;
  std::string severity;
  std::string status;
  std::string first_detected;
  std::string last_seen;
  std::optional<std::string> commit_hash;
  std::optional<std::string> session_id;
  json::Value summary;
};

// Newest start first (runs without a start last). "Prepare list_bp_runs
// failed: ", "Query list_bp_runs failed: ", "Row iterate failed: " + error.
Result<std::vector<BpRunListItem>> list_bp_run_rows(storage::Database& database, std::string_view project_path);
// Most severe first ('blocking', 'high', 'medium', 'low', then anything
// else), then latest seen. "Prepare list_bp_findings failed: ", "Query
// list_bp_findings failed: ", "Row iterate failed: " + error.
Result<std::vector<BpFindingListItem>> list_bp_finding_rows(storage::Database& database, std::string_view project_path);

}  // namespace qz::browser_proof
