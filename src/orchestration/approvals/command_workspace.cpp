#include "orchestration/approvals/command_workspace.hpp"

#include <fmt/format.h>

#include "core/white_space.hpp"
#include "orchestration/orchestration_errors.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "orchestration/start/start_request_checks.hpp"

namespace qz::orchestration {

Result<std::string> canonicalize_approval_cwd(std::string_view cwd) {
  auto canonical = canonical_utf8_path(trim_white_space(cwd));
  if (!canonical) return fail(invalid_orchestration_request("cannot canonicalize approval cwd: " + canonical.error()));
  return std::move(*canonical);
}

Result<void> validate_command_workspace(storage::Connection& connection, std::string_view project_path,
                                        const OrchestrationStepAttempt& writer_attempt, CommandWorkspaceMode mode,
                                        std::string_view canonical_cwd) {
  std::string_view expected = project_path;
  if (mode == CommandWorkspaceMode::kFrontier) {
    if (!writer_attempt.worktree_path) {
      return fail(invalid_orchestration_request(
          fmt::format("writer {} has no frozen worktree for its command gate", writer_attempt.node_id)));
    }
    expected = *writer_attempt.worktree_path;
  }
  auto expected_checkout = canonical_utf8_path(expected);
  if (!expected_checkout) {
    return fail(
        invalid_orchestration_request("cannot canonicalize command workspace parent: " + expected_checkout.error()));
  }
  QZ_TRY(const std::vector<WorktreeSessionRow> sessions, list_worktree_sessions(connection));
  for (const WorktreeSessionRow& session : sessions) {
    auto worktree = canonical_utf8_path(session.worktree_path);
    if (!worktree || *worktree != canonical_cwd) continue;  // a worktree gone from disk names nothing
    auto parent = canonical_utf8_path(session.project_path);
    if (!parent) {
      return fail(invalid_orchestration_request("cannot canonicalize managed workspace parent: " + parent.error()));
    }
    if (*parent != *expected_checkout) {
      return fail(invalid_orchestration_request("command cwd belongs to a different checkout than the frozen step"));
    }
    if (session.status != "closed") {
      return fail(invalid_orchestration_request("command cwd is not a closed Quillarbor worktree"));
    }
    return {};
  }
  return fail(invalid_orchestration_request("command cwd is not a worktree managed by Quillarbor"));
}

}  // namespace qz::orchestration
