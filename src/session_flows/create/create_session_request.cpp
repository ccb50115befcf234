/*
 * Builds one CreateSessionRequest out of an IPC call's named arguments.
 * CreateSessionRequestParam::extract runs a straight list of decode_into calls that share one
 * failure slot: each call fills its own field, and once the slot holds a text the calls after it
 * do nothing. The slot is looked at once, after the list, so a further argument needs only its own
 * call and no error branch.
 */
#include "session_flows/create/create_session_request.hpp"

namespace qz::session_flows {
namespace create_session_request_detail {

// Decodes one named argument into `field` unless an earlier one failed.
template <class Param, class Field>
void decode_into(const ipc::ArgumentRequest& request, const Param& param, Field& field,
                 std::optional<std::string>& failure) {
  // Makes the first failure win. If "agentId" is refused, "model" and the arguments after it are
  // not even extracted, so a later error cannot replace the text.
  if (failure) return;
  auto decoded = param.extract(request);
  if (decoded) {
    field = std::move(decoded).value();
  } else {
    // The field keeps the value it was constructed with; that is never seen outside, because
    // extract drops the half-filled request.
    failure = std::move(decoded).error();
  }
}

}  // namespace create_session_request_detail

std::expected<CreateSessionRequest, std::string> CreateSessionRequestParam::extract(
    const ipc::ArgumentRequest& request) const {
  using create_session_request_detail::decode_into;
  using ipc::arg;
  using ipc::optional_arg;
  CreateSessionRequest out;
  std::optional<std::string> failure;
  // The one argument read with arg instead of optional_arg, so a call that leaves it out is
  // refused.
  decode_into(request, arg<std::string>("projectPath"), out.project_path, failure);
  decode_into(request, optional_arg<std::string>("name"), out.name, failure);
  decode_into(request, optional_arg<std::string>("resumeCliSessionId"), out.resume_cli_session_id, failure);
  decode_into(request, optional_arg<agents::AgentId>("agentId"), out.agent_id, failure);
  decode_into(request, optional_arg<std::string>("model"), out.model, failure);
  decode_into(request, optional_arg<std::string>("effort"), out.effort, failure);
  decode_into(request, optional_arg<std::string>("isolation"), out.isolation, failure);
  decode_into(request, optional_arg<std::string>("resumeWorktreePath"), out.resume_worktree_path, failure);
  decode_into(request, optional_arg<std::string>("resumeBranch"), out.resume_branch, failure);
  decode_into(request, optional_arg<std::string>("requestedSessionId"), out.requested_session_id, failure);
  decode_into(request, optional_arg<std::string>("targetModelOverride"), out.target_model_override, failure);
  decode_into(request, optional_arg<std::string>("targetEffortOverride"), out.target_effort_override, failure);
  decode_into(request, optional_arg<bool>("mustReuseExactWorktree"), out.must_reuse_exact_worktree, failure);
  decode_into(request, optional_arg<std::string>("supersededSessionId"), out.superseded_session_id, failure);
  decode_into(request, optional_arg<std::string>("worktreeBaseSha"), out.worktree_base_sha, failure);
  decode_into(request, optional_arg<std::string>("newWorktreeFromRef"), out.new_worktree_from_ref, failure);
  decode_into(request, optional_arg<std::string>("initialContext"), out.initial_context, failure);
  decode_into(request, optional_arg<bool>("allowSharedFallback"), out.allow_shared_fallback, failure);
  decode_into(request, optional_arg<std::string>("expectedSourceHeadSha"), out.expected_source_head_sha, failure);
  decode_into(request, optional_arg<std::string>("expectedSourceSnapshotSha"), out.expected_source_snapshot_sha,
              failure);
  decode_into(request, optional_arg<std::string>("expectedSourceStateSha"), out.expected_source_state_sha, failure);
  decode_into(request, optional_arg<std::string>("teamRunId"), out.team_run_id, failure);
  // Only the type is settled here. A slot of 0 decodes without complaint and is refused later by
  // admit_team_worker, which knows the run's range.
  decode_into(request, optional_arg<std::uint32_t>("teamSlot"), out.team_slot, failure);
  decode_into(request, optional_arg<agents::OrchestrationAgentSessionOwner>("orchestrationOwner"),
              out.orchestration_owner, failure);
  decode_into(request, optional_arg<std::string>("orchestrationPurpose"), out.orchestration_purpose, failure);
  // Must come after the last decode_into; a call placed below it would have its failure ignored.
  if (failure) return std::unexpected(std::move(*failure));
  return out;
}

}  // namespace qz::session_flows
