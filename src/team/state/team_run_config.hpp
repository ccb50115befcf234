#pragma once
// TeamRunConfig: how a team run was set up and the knobs its supervision
// reads, kept as JSON in team_runs.config_json. Every key may be missing
// (the column's default is "{}"); a missing key takes the value of
// `default_team_run_settings()`; an unknown key is skipped, though what it
// holds counts toward the text's nesting limit. TeamLeadWorkspaceSnapshot is
// the lead's workspace before the run, restored when the run ends.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "sessions/team_lead_workspace_snapshot.hpp"

namespace qz::team {

using TeamLeadWorkspaceSnapshot = sessions::TeamLeadWorkspaceSnapshot;

struct TeamRunConfig {
  bool scans_only = false;
  std::optional<std::string> fallback_reason = std::nullopt;
  std::optional<std::string> worktree_path = std::nullopt;
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> origin_branch = std::nullopt;
  std::optional<TeamLeadWorkspaceSnapshot> pre_team_lead = std::nullopt;
  bool team_created_worktree = false;
  bool native_multi_agent_enabled = true;
  bool restrict_workers_to_single_agent = true;
  std::uint32_t global_model_turn_cap = 5;
  std::uint32_t requested_multiplier = 5;
  bool adaptive_scaling_enabled = true;
  std::optional<std::string> checkpoint_sha = std::nullopt;
  std::string messaging_port = "injected_turns";
  friend bool operator==(const TeamRunConfig&, const TeamRunConfig&) = default;
};

// The record a run falls back to when its stored settings cannot be read.
[[nodiscard]] inline TeamRunConfig default_team_run_settings() { return TeamRunConfig{}; }

// The stored text as a record; one that does not read is the default as a
// whole.
[[nodiscard]] TeamRunConfig read_team_run_config(std::string_view stored);

}  // namespace qz::team

template <>
struct qz::json::RecordTraits<qz::team::TeamRunConfig> {
  using R = team::TeamRunConfig;
  static constexpr std::string_view name = "TeamRunConfig";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("scansOnly", &R::scans_only).with_default(), field("fallbackReason", &R::fallback_reason).with_default(),
      field("worktreePath", &R::worktree_path).with_default(), field("branch", &R::branch).with_default(),
      field("originBranch", &R::origin_branch).with_default(),
      field("preTeamLead", &R::pre_team_lead).with_default(),
      field("teamCreatedWorktree", &R::team_created_worktree).with_default(),
      field("nativeMultiAgentEnabled", &R::native_multi_agent_enabled).with_default(),
      field("restrictWorkersToSingleAgent", &R::restrict_workers_to_single_agent).with_default(),
      field("globalModelTurnCap", &R::global_model_turn_cap).with_default(),
      field("requestedMultiplier", &R::requested_multiplier).with_default(),
      field("adaptiveScalingEnabled", &R::adaptive_scaling_enabled).with_default(),
      field("checkpointSha", &R::checkpoint_sha).with_default(),
      field("messagingPort", &R::messaging_port).with_default());
};
