#pragma once
// The three blocks members answer in: the lead's `team-plan`, a worker's
// `team-report` and, while a wave verification is awaited, the lead's
// `team-verification`. The parsers take the whole reply text, are pure, and
// either give the decoded block or the one reason it cannot be used; the
// callers decide whether to ask again, ignore or degrade.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "team/members/team_verification.hpp"

namespace qz::team {

struct TeamProtocolError {
  enum class Kind { kNoBlock, kInvalidJson, kSchema };
  Kind kind = Kind::kNoBlock;
  std::string message;  // the broken rule, for kSchema only
  friend bool operator==(const TeamProtocolError&, const TeamProtocolError&) = default;
};

[[nodiscard]] TeamProtocolError team_schema_error(std::string message);

// The text the re-ask and degrade messages quote: "no fenced block found",
// "fenced block is not valid JSON" or "schema mismatch: <message>".
[[nodiscard]] std::string team_protocol_error_text(const TeamProtocolError& error);

struct PlanTask {
  std::string id;  // trimmed, case as written
  std::string title;
  std::string goal;
  std::vector<std::string> files;
  std::vector<std::string> depends_on;
  friend bool operator==(const PlanTask&, const PlanTask&) = default;
};

struct TeamPlan {
  std::vector<PlanTask> tasks;  // 1 to kMaxPlanTasks, ids unique after Unicode lower-casing
  std::optional<std::string> notes;
  friend bool operator==(const TeamPlan&, const TeamPlan&) = default;
};

inline constexpr std::size_t kMaxPlanTasks = 32;

enum class ReportStatus { kDone, kProgress, kBlocked, kNeedPaths, kQuestion };

struct ReportRequest {
  std::vector<std::string> paths;
  friend bool operator==(const ReportRequest&, const ReportRequest&) = default;
};

struct TeamReport {
  std::string task_id;
  std::string summary;
  std::vector<std::string> files_touched;
  std::vector<ReportRequest> requests;
  std::uint64_t assignment_generation = 0;
  ReportStatus status = ReportStatus::kProgress;
  friend bool operator==(const TeamReport&, const TeamReport&) = default;
};

[[nodiscard]] Result<TeamPlan, TeamProtocolError> parse_team_plan(std::string_view reply);
[[nodiscard]] Result<TeamReport, TeamProtocolError> parse_team_report(std::string_view reply);
[[nodiscard]] Result<TeamVerification, TeamProtocolError> parse_team_verification(std::string_view reply);

// The verdict unchanged, or the rule it breaks. Also applied to a verdict
// read back from the verification cache.
[[nodiscard]] Result<TeamVerification, std::string> check_verification_report(TeamVerification verdict);

}  // namespace qz::team
