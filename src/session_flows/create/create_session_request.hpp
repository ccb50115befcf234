#pragma once
// The arguments of create_session: 25 named camelCase values, decoded in
// this order by one IPC parameter; the first that fails rejects the call with
// the shell's invalid-argument text before anything else happens. Optional
// values are absent when missing or null; a present empty text stays
// present. No defaults are applied here: the creation flow decides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "agents/events/orchestration_session_owner.hpp"
#include "ipc/parameters.hpp"

namespace qz::session_flows {

struct CreateSessionRequest {
  std::string project_path;
  std::optional<std::string> name;
  std::optional<std::string> resume_cli_session_id;
  std::optional<agents::AgentId> agent_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> isolation;
  std::optional<std::string> resume_worktree_path;
  std::optional<std::string> resume_branch;
  std::optional<std::string> requested_session_id;
  std::optional<std::string> target_model_override;
  std::optional<std::string> target_effort_override;
  std::optional<bool> must_reuse_exact_worktree;
  std::optional<std::string> superseded_session_id;
  std::optional<std::string> worktree_base_sha;
  std::optional<std::string> new_worktree_from_ref;
  std::optional<std::string> initial_context;
  std::optional<bool> allow_shared_fallback;
  std::optional<std::string> expected_source_head_sha;
  std::optional<std::string> expected_source_snapshot_sha;
  std::optional<std::string> expected_source_state_sha;
  std::optional<std::string> team_run_id;
  std::optional<std::uint32_t> team_slot;
  std::optional<agents::OrchestrationAgentSessionOwner> orchestration_owner;
  std::optional<std::string> orchestration_purpose;
};

// The IPC parameter that decodes the whole request from the named arguments.
struct CreateSessionRequestParam {
  using value_type = CreateSessionRequest;
  std::expected<value_type, std::string> extract(const ipc::ArgumentRequest& request) const;
};

inline constexpr CreateSessionRequestParam create_session_request() { return {}; }

}  // namespace qz::session_flows
