#pragma once
// The run and finding lists as the browser-proof view reads them: every
// stored row of the project, each key always written (an absent value as
// null), and one failure text per list.

#include <string>
#include <string_view>
#include <vector>

#include "browser_proof/store/browser_proof_lists.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::browser_proof {

// "Failed to list Browser Proof runs: " + the database error.
Result<std::vector<BpRunListItem>, std::string> list_browser_proof_runs(storage::Database& database,
                                                                        std::string_view project_path);
// "Failed to list Browser Proof findings: " + the database error.
Result<std::vector<BpFindingListItem>, std::string> list_browser_proof_findings(storage::Database& database,
                                                                                std::string_view project_path);

}  // namespace qz::browser_proof

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpRunListItem> {
  using R = browser_proof::BpRunListItem;
  static constexpr std::string_view name = "RunListRow";
  static constexpr auto fields =
      std::make_tuple(field("id", &R::id), field("environment", &R::environment), field("runType", &R::run_type),
                      field("status", &R::status), field("startedAt", &R::started_at),
                      field("finishedAt", &R::finished_at), field("commitHash", &R::commit_hash),
                      field("summary", &R::summary));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpFindingListItem> {
  using R = browser_proof::BpFindingListItem;
  static constexpr std::string_view name = "FindingListRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("journeyId", &R::journey_id), field("environment", &R::environment),
      field("severity", &R::severity), field("status", &R::status), field("firstDetected", &R::first_detected),
      field("lastSeen", &R::last_seen), field("commitHash", &R::commit_hash), field("sessionId", &R::session_id),
      field("summary", &R::summary));
};
