// Reserving a merge-handover run: the checks of a new run, the canonical
// identity keys of its two folders, and the insert.

#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "git/handover/store/merge_handover_fields.hpp"
#include "git/handover/store/merge_handover_store.hpp"
#include "git/handover/store/merge_handover_store_internal.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::git {
namespace merge_handover_reserve_detail {

// The agents a new run may name. The table's check also admits grok (rows of
// older releases), but no new grok run is created.
constexpr std::array<std::string_view, 3> kReservableAgents = {"claude_code", "codex", "opencode"};

// Stage and status are fixed in the text, so a run can only be reserved as active at
// merge-pending. merge_sha, seed_restore_snapshot and last_error are not in the list, as they
// belong to later steps. SQLite keeps 'now' the same within one step, so created_at and updated_at
// start out equal.
constexpr std::string_view kInsertRun = R"sql(
INSERT INTO merge_handover_runs (run_id, source_session_id, target_session_id, project_path, project_path_key,
  source_worktree_path, source_worktree_key, source_branch, base_branch, source_agent_id, source_model,
  source_effort, expected_base_head, artifact_commit_sha, artifact_relative_path, next_goal, stage, status,
  created_at, updated_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, 'merge-pending', 'active',
  strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
)sql";

// The path's components as the interface's platform splits them: both
// separators, empty parts ignored, "." dropped except as the first part. A
// leading separator (a root) yields an empty first part, which no rule
// accepts.
std::vector<std::string_view> artifact_path_components(std::string_view path) {
  // The parts are views into path and are valid only as long as its text is.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  // The bound includes path.size() so that the empty text after a trailing separator is still
  // visited and dropped. For "a/" the starts are 0, 2 and then 3, which ends the loop with the
  // single part "a".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // The test on end tells a leading separator from an empty path: "/a" gives an empty part and
    // "a", while "" gives no parts at all.
    if (first && part.empty() && end < path.size()) {
      parts.emplace_back();  // the root
    } else if (!part.empty() && (part != "." || first)) {
      // ".." is kept as an ordinary part, not resolved, so it adds to the count that the caller
      // tests.
      parts.push_back(part);
    }
    first = false;
    start = end + 1;
  }
  return parts;
}

// The text after the last '.', where a name whose only '.' leads it (and
// "..") has none.
bool has_markdown_extension(std::string_view name) {
  if (name == "..") return false;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  // The comparison is case-sensitive and looks at the last dot only: "plan.v2.md" passes,
  // "plan.MD" and ".md" do not.
  return name.substr(dot + 1) == "md";
}

// Absent is fine, but a value that is present must not be blank. An empty string is therefore
// refused, not taken as absent.
Result<void> check_optional(std::string_view field, const std::optional<std::string>& value, std::size_t limit) {
  if (!value.has_value()) return {};
  return require_bounded_text(field, *value, limit);
}

}  // namespace merge_handover_reserve_detail

Result<void> validate_artifact_relative_path(std::string_view path) {
  using namespace merge_handover_reserve_detail;
  QZ_TRY_VOID(require_bounded_text("artifact_relative_path", path, 4096));
  const std::vector<std::string_view> parts = artifact_path_components(path);
  // Exactly three parts must remain. ".quillarbor//handovers/./a.md" passes, since empty and "."
  // parts are dropped. "./.quillarbor/handovers/a.md" and ".quillarbor/handovers/../a.md" have
  // four parts and are refused, as is a file in a deeper folder.
  if (parts.size() != 3 || parts[0] != ".quillarbor" || parts[1] != "handovers" || !has_markdown_extension(parts[2])) {
    return fail(invalid_merge_handover_run_error(
        "artifact_relative_path must name one Markdown file directly under .quillarbor/handovers"));
  }
  return {};
}

// Checks each value by itself first, then how the values relate to each other. The first broken
// rule is returned, so a run with several faults reports only one of them. The database is not
// consulted.
Result<void> validate_new_merge_handover_run(const NewMergeHandoverRun& run) {
  using namespace merge_handover_reserve_detail;
  QZ_TRY_VOID(require_bounded_text("run_id", run.run_id, 128));
  QZ_TRY_VOID(require_bounded_text("source_session_id", run.source_session_id, 128));
  QZ_TRY_VOID(require_bounded_text("target_session_id", run.target_session_id, 128));
  QZ_TRY_VOID(require_bounded_text("project_path", run.project_path, 4096));
  QZ_TRY_VOID(require_bounded_text("project_path_key", run.project_path_key, 4096));
  QZ_TRY_VOID(require_bounded_text("source_worktree_path", run.source_worktree_path, 4096));
  QZ_TRY_VOID(require_bounded_text("source_worktree_key", run.source_worktree_key, 4096));
  QZ_TRY_VOID(require_bounded_text("source_branch", run.source_branch, 512));
  QZ_TRY_VOID(require_bounded_text("base_branch", run.base_branch, 512));
  QZ_TRY_VOID(require_bounded_text("source_agent_id", run.source_agent_id, 256));
  QZ_TRY_VOID(check_optional("source_model", run.source_model, 256));
  QZ_TRY_VOID(check_optional("source_effort", run.source_effort, 256));
  QZ_TRY_VOID(check_optional("next_goal", run.next_goal, 16384));
  QZ_TRY_VOID(require_git_object_id("expected_base_head", run.expected_base_head));
  QZ_TRY_VOID(require_git_object_id("artifact_commit_sha", run.artifact_commit_sha));
  QZ_TRY_VOID(validate_artifact_relative_path(run.artifact_relative_path));
  if (run.source_session_id == run.target_session_id) {
    return fail(invalid_merge_handover_run_error("source_session_id and target_session_id must differ"));
  }
  // Compares the keys, not the paths, because one folder can be written as two different paths.
  // The caller must have filled both keys with the canonical form for this to hold.
  if (run.project_path_key == run.source_worktree_key) {
    return fail(invalid_merge_handover_run_error(
        "the base checkout and source worktree must have distinct canonical identities"));
  }
  if (run.source_branch == run.base_branch) {
    return fail(invalid_merge_handover_run_error("source_branch and base_branch must differ"));
  }
  // This loop has to stay last: a match returns success at once, and running out of agents is the
  // refusal. A check added after it would be skipped for every supported agent.
  for (std::string_view agent : kReservableAgents) {
    if (agent == run.source_agent_id) return {};
  }
  return fail(invalid_merge_handover_run_error("unsupported source_agent_id " + run.source_agent_id));
}

Result<MergeHandoverRun> insert_merge_handover_run(storage::Database& database, const NewMergeHandoverRun& run) {
  using namespace merge_handover_reserve_detail;
  // Validates before the connection is taken, so a refused run never reaches the table.
  QZ_TRY_VOID(validate_new_merge_handover_run(run));
  QZ_TRY_VOID(database.with_connection([&](storage::Connection& connection) -> Result<void> {
    // The values are bound by position to ?1 through ?16, so their order must match the column
    // list of kInsertRun. next_goal comes last, directly after the artifact path, because
    // merge_sha is not inserted.
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection, kInsertRun, run.run_id, run.source_session_id, run.target_session_id, run.project_path,
            run.project_path_key, run.source_worktree_path, run.source_worktree_key, run.source_branch, run.base_branch,
            run.source_agent_id, run.source_model, run.source_effort, run.expected_base_head, run.artifact_commit_sha,
            run.artifact_relative_path, run.next_goal),
        "Reserve merge handover run failed: "));
    return {};
  }));
  // Returns the stored row instead of a copy of the input, since the stage, the status and both
  // timestamps come from the SQL text.
  return merge_handover_store_detail::reload_written_merge_handover_run(
      database, run.run_id, "Reserved merge handover run could not be loaded afterwards");
}

// Gives the text by which a folder is recognised, however its path was written. Errors are plain
// sentences, not AppError, and begin with the caller's label: "source worktree" gives "The source
// worktree is not a directory".
Result<std::string, std::string> canonical_workspace_key(std::string_view path, std::string_view label) {
  auto key = storage::canonicalize_display_path(path);
  if (!key.has_value()) {
    return fail("The " + std::string(label) + " cannot be resolved exactly: " + key.error().display());
  }
  // The path resolved, so it names something; stat follows the same links
  // realpath did.
  struct stat info {};
  // stat needs a null-terminated string, which a string_view does not promise, so the path is
  // copied first.
  const std::string owned(path);
  // A link to a directory passes and a regular file is refused. If the folder disappears between
  // the two calls, stat fails and the same message is returned.
  if (::stat(owned.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("The " + std::string(label) + " is not a directory");
  }
  return std::move(key).value();
}

}  // namespace qz::git
