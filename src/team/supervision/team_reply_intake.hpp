#pragma once
// Taking in a member's finished turn: the turn slot is released, the reply
// is read by role (a worker's report, the lead's plan or, while a wave
// verification is awaited, the lead's verdict), queued ownership corrections
// go out, and the assignment step runs. Everything durable is in the batch.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "team/members/team_protocol_blocks.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::size_t kReportSummaryCodePoints = 200;

struct ReportOutcome {
  std::vector<TeamClaim> released_claims;
  std::optional<std::string> task;
  bool notify_lead = false;
  std::optional<TeamTaskStatus> new_status;
};
struct ReportReask {
  std::string text;
};
struct ReportUncoordinated {};
struct ReportIgnored {};
using ReportIntakeOutcome = std::variant<ReportReask, ReportUncoordinated, ReportIgnored, ReportOutcome>;

[[nodiscard]] ReportIntakeOutcome take_team_report(TeamCoordinator& coordinator, std::string_view session_id,
                                                   const Result<TeamReport, TeamProtocolError>& parsed,
                                                   std::int64_t now_ms);
void return_member_to_idle(TeamCoordinator& coordinator, std::string_view session_id);
[[nodiscard]] TeamChangeBatch take_member_reply(TeamRunState& run, std::string_view session_id, std::int64_t now_ms);

}  // namespace qz::team
