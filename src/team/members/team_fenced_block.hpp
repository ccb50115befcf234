#pragma once
// Finding a member's fenced block in free reply text. The block opens with
// three backticks directly followed by the info string (exact case), then
// only spaces, tabs or carriage returns up to a line feed; the body runs to
// the next three backticks. The last complete block wins, an unclosed one
// never displaces an earlier complete one. Pure.

#include <optional>
#include <string_view>

namespace qz::team {

inline constexpr std::string_view kTeamPlanInfo = "team-plan";
inline constexpr std::string_view kTeamReportInfo = "team-report";
inline constexpr std::string_view kTeamVerificationInfo = "team-verification";

// The untrimmed body of the last complete block (a view into `text`).
[[nodiscard]] std::optional<std::string_view> extract_fenced_block(std::string_view text, std::string_view info);

}  // namespace qz::team
