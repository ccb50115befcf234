#pragma once
// Applying the lead's verdict on a wave: it must answer the pending request,
// then the wave's tasks are settled (done, or back to todo with the failure
// noted) and the verdict is recorded. A verdict that does not fit is asked
// for once more; a second misfit, or a spent budget, pauses the run.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "team/members/team_protocol_blocks.hpp"
#include "team/members/team_verification.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

struct ExpectedVerdict {
  std::string fingerprint;
  std::uint64_t wave = 0;
  bool reasked = false;
};

[[nodiscard]] Result<void, std::string> apply_wave_verdict(TeamCoordinator& coordinator, std::uint64_t wave,
                                                           const std::vector<std::string>& failed_tasks,
                                                           std::string_view summary);
// A verdict that does not fit the request: `reason` says why in words; a
// verdict block that could not be read at all is re-asked with its error.
[[nodiscard]] TeamChangeBatch reject_verification_report(TeamRunState& run, const ExpectedVerdict& expected,
                                                         std::string_view reason, std::int64_t now_ms);
[[nodiscard]] TeamChangeBatch reject_verification_report(TeamRunState& run, const ExpectedVerdict& expected,
                                                         const TeamProtocolError& error, std::int64_t now_ms);
[[nodiscard]] TeamChangeBatch apply_verification_report(TeamRunState& run, const TeamVerification& verdict,
                                                        bool from_cache, std::int64_t now_ms);

}  // namespace qz::team
