/*
 * Decides whether a command's working directory is a closed session worktree made from the
 * expected checkout, without resolving a path during the decision. The stored path texts are read
 * from the database, resolved into a map as a separate step, and looked up by the final check,
 * which lists the sessions afresh. A path text that was stored only after the first read has no
 * entry in the map, so the check refuses it as moved instead of going to the file system late.
 */
#include "orchestration/approvals/command_workspace.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/white_space.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/step_attempt.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

Result<std::string> canonicalize_approval_cwd(std::string_view cwd) {
  auto canonical = canonical_utf8_path(trim_white_space(cwd));
  if (!canonical) return fail(invalid_orchestration_request("cannot canonicalize approval cwd: " + canonical.error()));
  return std::move(*canonical);
}

Result<std::vector<std::string>> read_command_workspace_path_texts(storage::Connection& connection,
                                                                   std::string_view run_id, std::string_view step_id,
                                                                   std::int64_t attempt) {
  std::vector<std::string> texts;
  auto project = storage::query_optional_value(connection, "SELECT project_path FROM orchestration_runs WHERE id = ?1",
                                               &storage::Row::text, run_id);
  if (!project) return fail(orchestration_sqlite_error("Read command workspace project failed", project.error()));
  if (project->has_value()) texts.push_back(std::move(**project));
  auto worktree = storage::query_optional_value(
      connection,
      "SELECT worktree_path FROM orchestration_step_attempts WHERE run_id = ?1 AND node_id = ?2 AND attempt = ?3",
      &storage::Row::optional_text, run_id, step_id, attempt);
  if (!worktree) return fail(orchestration_sqlite_error("Read command workspace worktree failed", worktree.error()));
  // Absence has two levels: no matching attempt row, or a row whose worktree is NULL. Either one
  // adds no text.
  if (worktree->has_value() && worktree->value()) texts.push_back(std::move(*worktree->value()));
  QZ_TRY(std::vector<WorktreeSessionRow> sessions, list_worktree_sessions(connection));
  for (WorktreeSessionRow& session : sessions) {
    texts.push_back(std::move(session.project_path));
    texts.push_back(std::move(session.worktree_path));
  }
  // Sorting must come first, since unique only drops adjacent repeats. Sessions made from one
  // checkout repeat its path: /b, /a, /b becomes /a, /b.
  std::ranges::sort(texts);
  texts.erase(std::ranges::unique(texts).begin(), texts.end());
  return texts;
}

CommandWorkspacePaths CommandWorkspacePaths::resolve(std::vector<std::string> texts) {
  CommandWorkspacePaths paths;
  // Failures are stored beside successes, so a later lookup can tell a path that would not resolve
  // from one that was never tried. The texts are moved away only after this loop has read them.
  for (const std::string& text : texts) paths.canonical_.try_emplace(text, canonical_utf8_path(text));
  paths.texts_ = std::move(texts);
  return paths;
}

Result<std::string, std::string> CommandWorkspacePaths::canonical(std::string_view text) const {
  const auto found = canonical_.find(text);
  if (found == canonical_.end()) return std::unexpected(std::string(kCommandWorkspaceMoved));
  return found->second;
}

namespace {

// The resolved form of a path the check needs, refused as "cannot
// canonicalize <what>: <reason>", or as moved when it was never resolved.
Result<std::string> needed_canonical(const CommandWorkspacePaths& paths, std::string_view text, std::string_view what) {
  auto canonical = paths.canonical(text);
  if (canonical) return std::move(*canonical);
  if (canonical.error() == kCommandWorkspaceMoved) return fail(invalid_orchestration_request(kCommandWorkspaceMoved));
  return fail(invalid_orchestration_request(fmt::format("cannot canonicalize {}: {}", what, canonical.error())));
}

}  // namespace

// The first session whose resolved worktree equals the cwd decides the outcome. The writer attempt
// is consulted only in frontier mode; standalone mode compares against the project path.
Result<void> validate_command_workspace(storage::Connection& connection, std::string_view project_path,
                                        const OrchestrationStepAttempt& writer_attempt, CommandWorkspaceMode mode,
                                        std::string_view canonical_cwd, const CommandWorkspacePaths& paths) {
  std::string_view expected = project_path;
  if (mode == CommandWorkspaceMode::kFrontier) {
    if (!writer_attempt.worktree_path) {
      return fail(invalid_orchestration_request(
          fmt::format("writer {} has no frozen worktree for its command gate", writer_attempt.node_id)));
    }
    expected = *writer_attempt.worktree_path;
  }
  QZ_TRY(const std::string expected_checkout, needed_canonical(paths, expected, "command workspace parent"));
  QZ_TRY(const std::vector<WorktreeSessionRow> sessions, list_worktree_sessions(connection));
  for (const WorktreeSessionRow& session : sessions) {
    auto worktree = paths.canonical(session.worktree_path);
    // An unresolved worktree text stops the whole check, even if the session looks unrelated,
    // because it cannot be ruled out as the one holding the cwd.
    if (!worktree && worktree.error() == kCommandWorkspaceMoved) {
      return fail(invalid_orchestration_request(kCommandWorkspaceMoved));
    }
    if (!worktree || *worktree != canonical_cwd) continue;  // a worktree gone from disk names nothing
    // The parent is resolved only for the matching session, so a vanished checkout of some other
    // session does not block this command.
    QZ_TRY(const std::string parent, needed_canonical(paths, session.project_path, "managed workspace parent"));
    if (parent != expected_checkout) {
      return fail(invalid_orchestration_request("command cwd belongs to a different checkout than the frozen step"));
    }
    if (session.status != "closed") {
      return fail(invalid_orchestration_request("command cwd is not a closed Quillarbor worktree"));
    }
    return {};
  }
  // Matching is by equality, not by prefix: with a worktree at /w/a, a cwd of /w/a/src ends here.
  return fail(invalid_orchestration_request("command cwd is not a worktree managed by Quillarbor"));
}

}  // namespace qz::orchestration
