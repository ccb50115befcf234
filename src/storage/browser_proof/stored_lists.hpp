#pragma once
// The run and finding lists as the browser-proof view reads them: every
// stored row of the project, each key always written (an absent value as
// null), and one failure text per list.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/records/browser_proof_lists.hpp"

namespace qz::storage {

// "Failed to list Browser Proof runs: " + the database error.
Result<std::vector<BpRunListItem>, std::string> list_browser_proof_runs(Database& database,
                                                                        std::string_view project_path);
// "Failed to list Browser Proof findings: " + the database error.
Result<std::vector<BpFindingListItem>, std::string> list_browser_proof_findings(Database& database,
                                                                                std::string_view project_path);

}  // namespace qz::storage

template <>
struct qz::json::RecordTraits<qz::storage::BpRunListItem> {
  using R = storage::BpRunListItem;
  static constexpr std::string_view name = "RunListRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("environment", &R::environment), field("runType", &R::run_type),
                      field("status", &R::status), field("startedAt", &R::started_at),
                      field("finishedAt", &R::finished_at), field("commitHash", &R::commit_hash),
                      field("summary", &R::summary));
};

template <>
struct qz::json::RecordTraits<qz::storage::BpFindingListItem> {
  using R = storage::BpFindingListItem;
  static constexpr std::string_view name = "FindingListRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("journeyId", &R::journey_id), field("environment", &R::environment),
      field("severity", &R::severity), field("status", &R::status), field("firstDetected", &R::first_detected),
      field("lastSeen", &R::last_seen), field("commitHash", &R::commit_hash), field("sessionId", &R::session_id),
      field("summary", &R::summary));
};
