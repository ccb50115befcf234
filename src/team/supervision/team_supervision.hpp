#pragma once
// The supervision step: applying one change batch of a live run. In order:
// the next wave's admission, the durable writes with their "team:event"
// emissions, the deliveries to members (each admitted as a model turn
// first, rolled back when the hand-over fails), the follow-up batch those
// deliveries produced, and the run's "team:state". Nothing here fails its
// caller: every failure is logged, becomes a team event or goes back to the
// coordinator. Log target quillarbor_lib::commands::team.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/shell/application_handle.hpp"
#include "team/admission/team_supervision_locks.hpp"
#include "team/members/team_prompt_delivery.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_session_tables.hpp"

namespace qz::team {

class TeamRegistry;
struct TeamTurnAdmission;

inline constexpr auto kTeamPromptLockWait = std::chrono::seconds(10);

// How long a supervision step waits for what it cannot control.
struct TeamSupervisionLimits {
  std::chrono::steady_clock::duration prompt_lock = kTeamPromptLockWait;
  TeamDeliveryLimits delivery;
  TeamWaveLimits wave;
};

[[nodiscard]] bool team_batch_is_empty(const TeamChangeBatch& batch);

boost::asio::awaitable<void> advance_team_run(shell::ApplicationHandle app, TeamSessionTables tables,
                                              TeamRegistry& registry, std::string run_id, TeamChangeBatch batch,
                                              TeamSupervisionLimits limits = {});

// The admission's answer checked against the run the caller meant:
// "Team run {run} member has no live admission binding", "Team admission
// routed the turn to {bound run}, expected {run}".
[[nodiscard]] Result<TeamTurnAdmission, std::string> check_team_admission_binding(
    Result<std::optional<TeamTurnAdmission>, std::string> admitted, std::string_view run_id);

// Emits one stored team event on "team:event".
void emit_team_event(const shell::ApplicationHandle& app, std::string_view run_id, std::int64_t at_ms,
                     std::string_view kind, const std::optional<std::string>& actor_session_id,
                     std::string_view payload);

}  // namespace qz::team
