/*
 * Turns one step of a run's stored plan into the profile its session works under, or into an error
 * text at the first rule it breaks. A single read of the run feeds the checks on the attempt and
 * the purpose, then the lookup of the node. The node's workspace gives access, isolation and write
 * scope, and its executor gives the agent route. The prompt comes last, from the same run and
 * node, so it cannot describe a different state than the checks saw.
 */
#include "orchestration/managed/frozen_step_profile.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/frozen_plan_reads.hpp"
#include "orchestration/managed/step_prompt.hpp"
#include "orchestration/plan/write_scope.hpp"
#include "orchestration/records/run_with_steps.hpp"

namespace qz::orchestration::managed {
namespace {

std::string node_error(const std::string& id, std::string_view what) {
  return fmt::format("Frozen orchestration node {} {}", id, what);
}

}  // namespace

// Keeps three results apart: no value means no explicit scope, a filled list holds the writer's
// paths, and an empty list is a reader's own empty scope. For a reader, an absent or null scope
// gives no value, [] gives the empty list and a list with one valid path is an error. For a
// writer, absent and [] are both errors.
Result<std::optional<std::vector<std::string>>, std::string> resolve_frozen_write_scope(const json::Value& workspace,
                                                                                        const std::string& access,
                                                                                        const std::string& isolation,
                                                                                        const std::string& node_id) {
  using Scope = std::optional<std::vector<std::string>>;
  const bool writer = access == "write";
  const json::Value* scope = workspace.find("writeScope");
  // Absent and JSON null differ for a writer: a missing key is refused under either isolation,
  // while null is an explicit request for broad authority.
  if (scope == nullptr) {
    if (writer) return fail(fmt::format("Frozen orchestration writer {} has no explicit writeScope", node_id));
    return Scope();
  }
  if (scope->is_null()) {
    // Without a path list only the worktree bounds the writer, so null with "shared" fails and
    // null with "worktree" passes.
    if (writer && isolation != "worktree") {
      return fail(fmt::format("Frozen orchestration writer {} cannot have broad authority outside a worktree", node_id));
    }
    return Scope();
  }
  const json::Array* items = scope->as_array();
  if (items == nullptr) return fail(node_error(node_id, "has invalid writeScope"));
  std::vector<std::string> entries;
  for (const auto& item : *items) {
    const std::string* text = item.as_string();
    // An entry that is not text and a path the normaliser rejects end the same way. One bad entry
    // fails the whole scope; dropping it instead would silently change what the node declared.
    auto normalised = text != nullptr ? plan::normalize_scope_path(*text) : std::nullopt;
    if (!normalised) return fail(node_error(node_id, "has invalid writeScope"));
    entries.push_back(std::move(*normalised));
  }
  if (writer) {
    if (entries.empty()) return fail(fmt::format("Frozen orchestration writer {} has an empty writeScope", node_id));
    return Scope(std::move(entries));
  }
  if (!entries.empty()) {
    return fail(fmt::format("Frozen read-only orchestration node {} cannot declare writeScope", node_id));
  }
  return Scope(std::vector<std::string>());
}

Result<FrozenStepProfile, std::string> resolve_frozen_step_profile(storage::Database& database,
                                                                   const agents::OrchestrationAgentSessionOwner& owner,
                                                                   agents::OrchestrationSessionPurpose purpose) {
  // The checked owner, not the one passed in, is used for each later lookup and comparison.
  QZ_TRY(const agents::OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  // One read serves the attempt, the purpose and the profile: all three
  // come from the same durable state.
  auto read = get_orchestration_run_with_steps(database, checked.run_id);
  if (!read.has_value()) return fail(read.error().display());
  const OrchestrationRunWithSteps& run = *read;
  // The attempt is settled before the plan is looked at, so an owner with an outdated attempt gets
  // that error rather than one about the node. Its worktree path and attempt number are used
  // further down.
  QZ_TRY(const OrchestrationStepAttempt attempt, current_step_attempt_of(run, checked));
  QZ_TRY_VOID(check_session_purpose_of(run, checked, purpose));
  const std::string& id = checked.step_id;

  const json::Value* node = find_plan_node(run.run.plan, id);
  if (node == nullptr) return fail(fmt::format("Frozen plan has no node {}", id));
  const std::string* kind = text_field(*node, "kind");
  if (kind == nullptr) return fail(node_error(id, "has no kind"));
  const json::Value* workspace = node->find("workspace");
  if (workspace == nullptr || !workspace->is_object()) return fail(node_error(id, "has no workspace"));
  const std::string* access = text_field(*workspace, "access");
  // Both workspace words are matched exactly, so "Write" or a missing field fails here. The scope
  // rules below rely on this: they treat whatever is not "write" as a reader.
  if (access == nullptr || (*access != "write" && *access != "read_only")) {
    return fail(node_error(id, "has invalid workspace access"));
  }
  const std::string* isolation = text_field(*workspace, "isolation");
  if (isolation == nullptr || (*isolation != "worktree" && *isolation != "shared")) {
    return fail(node_error(id, "has invalid isolation"));
  }
  QZ_TRY(auto write_scope, resolve_frozen_write_scope(*workspace, *access, *isolation, id));

  FrozenStepProfile profile;
  profile.project_path = run.run.project_path;
  profile.isolation = *isolation;
  profile.access = *access;
  profile.worktree_path = attempt.worktree_path;
  profile.write_scope = std::move(write_scope);
  profile.purpose = purpose;
  // A command gate ends here with no agent, model, permission profile or prompt, and its isolation
  // is always reported as "worktree". The scope was already judged by the isolation the plan
  // states, so a gate with "write", "shared" and a null scope has failed before this point.
  if (*kind == "command_gate") {
    profile.isolation = "worktree";
    return profile;
  }
  if (*kind != "agent_task" && *kind != "review_gate") return fail(node_error(id, "cannot own an agent session"));

  const json::Value* executor = node->find("executor");
  if (executor == nullptr || !executor->is_object()) return fail(node_error(id, "has no executor"));
  const std::string* agent = text_field(*executor, "agentId");
  if (agent == nullptr) return fail(node_error(id, "has no agent route"));
  profile.agent = agents::parse_agent_id_code(*agent);
  if (!profile.agent) return fail(fmt::format("Frozen orchestration node {} uses unsupported agent {}", id, *agent));
  const std::string* model = text_field(*executor, "modelId");
  // The model is required and stored trimmed: " m1 " becomes "m1", and a text of blanks counts as
  // no model.
  if (model == nullptr || trim_white_space(*model).empty()) return fail(node_error(id, "has no model route"));
  profile.model_id = std::string(trim_white_space(*model));
  // Effort is optional: absent, null and blank text all leave it unset. Another JSON type, such as
  // the number 5, is an error rather than a missing effort.
  if (const json::Value* effort = executor->find("effort"); effort != nullptr && !effort->is_null()) {
    const std::string* text = effort->as_string();
    if (text == nullptr) return fail(node_error(id, "has invalid effort"));
    if (!trim_white_space(*text).empty()) profile.effort = std::string(trim_white_space(*text));
  }
  const std::string* permission = text_field(*executor, "permissionProfile");
  if (permission == nullptr ||
      (*permission != "guarded" && *permission != "supervised" && *permission != "autonomous")) {
    return fail(node_error(id, "has invalid permission profile"));
  }
  profile.permission_profile = *permission;
  // Other purposes leave the prompt unset. If composing fails, the whole profile fails, so an
  // agent turn never gets a profile without its prompt.
  if (purpose == agents::OrchestrationSessionPurpose::kAgentTurn) {
    QZ_TRY(profile.prompt, compose_managed_step_prompt(run, *node, attempt.attempt));
  }
  return profile;
}

}  // namespace qz::orchestration::managed
