/*
 * Checks a requested step transition against the run's frozen plan and, when the step is to run in
 * an agent session, fills in that session's durable workspace. The entry point reads the run, lets
 * older schema versions through, and applies the result and binding rules by target status and
 * node kind. A binding transition must then name a live session that the registry ties to exactly
 * this run, step and attempt, and whose stored workspace agrees with the frozen profile. The
 * request is changed in place, its binding only after these checks have passed.
 */
#include "orchestration/surface/frozen_step_check.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/json/writer.hpp"
#include "core/white_space.hpp"
#include "orchestration/managed/frozen_plan_reads.hpp"
#include "orchestration/managed/frozen_step_profile.hpp"
#include "orchestration/managed/session_registry.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"
#include "storage/records/session_lookups.hpp"

namespace qz::orchestration {
namespace {

using agents::OrchestrationAgentSessionOwner;
using Status = OrchestrationStepStatus;

// Absent, null or the integer 1: an older run; the integer 2: a frozen
// schema-version-2 run; nothing else.
Result<bool, std::string> frozen_schema_is_v2(const json::Value& plan) {
  const json::Value* schema = plan.find("schemaVersion");
  if (schema == nullptr || schema->is_null()) return false;
  // A double is refused even when its value is whole: 2 selects the frozen rules, while 2.0 leaves
  // the number empty, matches neither comparison and ends in the error below.
  const auto number = schema->is_double() ? std::nullopt : schema->as_u64();
  if (number == 1u) return false;
  if (number == 2u) return true;
  return fail("Unsupported frozen orchestration schemaVersion " + json::to_string(*schema));
}

// Tests presence, not value: a token count of 0 or an empty error message still counts as carried.
bool carries_result_or_usage(const StepTransitionRequest& request) {
  return request.output || request.error_message || request.cost_usd || request.input_tokens || request.output_tokens;
}

bool carries_binding(const StepTransitionRequest& request) {
  return request.session_id || request.worktree_path || request.branch;
}

// Absent, empty and white-space-only text are treated alike.
bool is_blank(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

// The session id of the run's attempt with this node id and number, if any.
std::optional<std::string> recorded_session(const OrchestrationRunWithSteps& run, std::string_view step_id,
                                            std::int64_t attempt) {
  // Node id and attempt number must both match, since a retried step can have used another
  // session. An attempt without a session gives the same empty answer as no attempt at all, and
  // the caller reports both as a missing sessionId.
  for (const OrchestrationStepAttempt& step : run.steps) {
    if (step.node_id == step_id && step.attempt == attempt) return step.session_id;
  }
  return std::nullopt;
}

// The durable workspace of the session against the frozen one of its step;
// the request's binding becomes the session's.
Result<void, std::string> bind_durable_workspace(managed::ManagedSessionRegistry& registry, storage::Database& database,
                                                 StepTransitionRequest& request, const std::string& session_id,
                                                 const OrchestrationAgentSessionOwner& owner) {
  // Ownership comes first, so the workspace of a session that belongs to another attempt is never
  // read.
  QZ_TRY_VOID(verify_agent_session_binding(registry, session_id, owner));
  QZ_TRY(const managed::FrozenStepProfile profile,
         managed::resolve_frozen_step_profile(database, owner, agents::OrchestrationSessionPurpose::kAgentTurn));
  auto read = storage::get_session_workspace_info(database, session_id);
  if (!read.has_value()) return fail(read.error().display());
  if (!*read) return fail(fmt::format("Session {} has no durable workspace identity", session_id));
  const storage::SessionWorkspaceInfo& workspace = **read;

  // Both project paths go through the same canonicalization, so that two spellings of one
  // directory compare equal. A path that cannot be resolved refuses the binding; there is no
  // fallback to comparing the raw text.
  auto frozen_project = storage::canonicalize_display_path(profile.project_path);
  if (!frozen_project.has_value()) {
    return fail("Cannot canonicalize frozen orchestration project: " + frozen_project.error().display());
  }
  auto session_project = storage::canonicalize_display_path(workspace.project_path);
  if (!session_project.has_value()) {
    return fail("Cannot canonicalize orchestration session project: " + session_project.error().display());
  }
  if (*frozen_project != *session_project) {
    return fail(std::string("Orchestration session project differs from its frozen run workspace"));
  }
  // Once this has passed, the stored and the frozen isolation are the same text, so the branches
  // below hold for both.
  if (workspace.isolation != profile.isolation) {
    return fail(fmt::format("Durable session isolation {} differs from frozen isolation {}", workspace.isolation,
                            profile.isolation));
  }
  if (workspace.isolation == "shared") {
    if (workspace.worktree_path || workspace.branch) {
      return fail(std::string("Frozen shared session unexpectedly owns a worktree binding"));
    }
    // Access matters only here: a step with write access must have a worktree of its own, and
    // reaches running through the branch below.
    if (profile.access == "write")
      return fail(std::string("A frozen writer cannot run in the shared project checkout"));
  } else if (workspace.isolation == "worktree") {
    if (is_blank(workspace.worktree_path))
      return fail(std::string("Frozen worktree session has no durable worktree path"));
    // The canonical form serves only as a check that the path resolves; the request receives the
    // path as it is stored.
    if (auto checked = storage::canonicalize_display_path(*workspace.worktree_path); !checked.has_value()) {
      return fail("Cannot canonicalize durable orchestration worktree: " + checked.error().display());
    }
    if (is_blank(workspace.branch)) return fail(std::string("Frozen worktree session has no durable branch"));
  } else {
    return fail("Frozen orchestration session uses unsupported isolation " + workspace.isolation);
  }
  // What the caller sent for path and branch is overwritten, not compared. For a shared session
  // both end up absent.
  request.session_id = session_id;
  request.worktree_path = workspace.worktree_path;
  request.branch = workspace.branch;
  return {};
}

}  // namespace

// The id and the owner are validated before the registry lookup, and the first check that fails
// decides the message. Success means that the entry has the right owner and purpose, is live and
// has its policy published.
Result<void, std::string> verify_agent_session_binding(managed::ManagedSessionRegistry& registry,
                                                       std::string_view session_id,
                                                       const OrchestrationAgentSessionOwner& owner) {
  QZ_TRY(const std::string id, agents::parse_orchestration_session_id(session_id));
  QZ_TRY(const OrchestrationAgentSessionOwner checked, agents::check_orchestration_session_input(owner));
  QZ_TRY(const managed::EntryHandle entry, registry.find(id));
  if (!entry) return fail(fmt::format("Session {} is not owned by the orchestrator", id));
  // The attempt is part of the owner, so a session opened for attempt 1 of a step cannot serve
  // attempt 2 of the same step.
  if (!(entry->owner == checked))
    return fail(fmt::format("Session {} is owned by a different orchestration attempt", id));
  if (entry->purpose != agents::OrchestrationSessionPurpose::kAgentTurn) {
    return fail(fmt::format("Session {} cannot bind a writer turn from a private review capability", id));
  }
  // Being found in the registry is not enough: an entry can be there before it is published or
  // after its teardown was requested.
  if (!entry->published.load() || entry->teardown_requested.load()) {
    return fail(fmt::format("Session {} is not a live orchestration session", id));
  }
  if (!entry->policy_published.load()) {
    return fail(fmt::format("Session {} has not completed its frozen provider configuration", id));
  }
  return {};
}

// False means an older run, whose request is left untouched; true means the frozen rules were
// applied and the request may have been changed. The registry may be null as long as the
// transition binds no session.
Result<bool, std::string> prepare_frozen_step_transition(managed::ManagedSessionRegistry* registry,
                                                         storage::Database& database, StepTransitionRequest& request) {
  auto read = get_orchestration_run_with_steps(database, request.run_id);
  if (!read.has_value()) return fail(read.error().display());
  const OrchestrationRunWithSteps& run = *read;
  QZ_TRY(const bool v2, frozen_schema_is_v2(run.run.plan));
  if (!v2) return false;

  const json::Value* node = managed::find_plan_node(run.run.plan, request.step_id);
  if (node == nullptr) return fail("Frozen plan has no node " + request.step_id);
  const std::string* kind = managed::text_field(*node, "kind");
  if (kind == nullptr) return fail(fmt::format("Frozen orchestration node {} has no kind", request.step_id));

  const std::string_view status = step_status_text(request.target);
  if (!is_terminal_step_status(request.target) && carries_result_or_usage(request)) {
    return fail(fmt::format("V2 {} transitions cannot carry renderer result or usage metadata", status));
  }
  // Result and usage fields are dropped here without an error, unlike the refusal above. A failed
  // step sent with a cost of 0.4 and an error message goes on with both empty.
  if (request.target == Status::kFailed || request.target == Status::kCancelled) {
    request.output.reset();
    request.error_message.reset();
    request.cost_usd.reset();
    request.input_tokens.reset();
    request.output_tokens.reset();
  }

  // An agent_task binds whenever it starts running, a review_gate only when the request names a
  // session. A review_gate without one takes the branch below, where a worktree path or branch
  // sent alone is refused.
  const bool binds = request.target == Status::kRunning &&
                     (*kind == "agent_task" || (*kind == "review_gate" && request.session_id.has_value()));
  if (!binds) {
    if (carries_binding(request)) {
      return fail(fmt::format("V2 {} transition for {} cannot carry a session or workspace binding", status, *kind));
    }
    return true;
  }

  // The attempt number is part of the session's owner and of the lookup below, so it is never
  // inferred; absent, 0 and negative values are all refused.
  if (!request.attempt || *request.attempt <= 0) {
    return fail(std::string("V2 agent session binding requires a positive explicit attempt"));
  }
  // A session named in the request wins; otherwise the one recorded on this attempt is used, so an
  // agent_task can return to running without repeating its id.
  const std::optional<std::string> session_id =
      request.session_id ? request.session_id : recorded_session(run, request.step_id, *request.attempt);
  if (!session_id) return fail(std::string("V2 agent session binding requires sessionId"));
  // Surrounding white space is refused, not trimmed away, so the id that is looked up is exactly
  // the one that was given.
  if (session_id->empty() || trim_white_space(*session_id) != *session_id) {
    return fail(std::string("V2 agent sessionId must be a non-empty canonical identifier"));
  }
  // Checked only now, so older runs and transitions without a binding work when there is no
  // registry.
  if (registry == nullptr) return fail(std::string(managed::kRegistryUnavailable));
  const OrchestrationAgentSessionOwner owner{request.run_id, request.step_id, *request.attempt};
  QZ_TRY_VOID(bind_durable_workspace(*registry, database, request, *session_id, owner));
  return true;
}

}  // namespace qz::orchestration
