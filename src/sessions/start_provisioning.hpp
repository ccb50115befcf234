#pragma once
// The decisions create_session takes about a new session's workspace and
// start values: the isolation (with the automatic fall-back to the shared
// checkout), an exact worktree recovery request, the model and effort
// overrides, the branch of a fresh worktree, the start context handed to the
// agent, and the report of a roll-back that could not remove everything.
// Pure: every probe they judge was run by the caller. Their failure texts
// reach the interface unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/result.hpp"

namespace qz::sessions {

// What the worktree readiness probe found in the opened project (HEAD as the
// start point). The first three are "not ready".
namespace readiness {
struct NotWorkTree {};
struct NoStartPoint {};
struct ProjectAbsentAtStart {};
struct ProbeFailed {
  std::string message;
};
struct Ready {};
}  // namespace readiness
using WorktreeReadiness = std::variant<readiness::NotWorkTree, readiness::NoStartPoint,
                                       readiness::ProjectAbsentAtStart, readiness::ProbeFailed, readiness::Ready>;

// "shared" or "worktree" for the requested isolation (trimmed; absent is
// "shared"). With a fall-back asked for, a worktree request becomes "shared"
// when the project is not ready; "Worktree readiness is required for
// automatic shared fallback", "Couldn't verify the opened project for disk
// admission: {message}", "isolation must be either `shared` or `worktree`".
Result<std::string, std::string> normalize_session_isolation(const std::optional<std::string>& requested,
                                                             bool fallback_requested,
                                                             const std::optional<WorktreeReadiness>& readiness);

// Whether exact worktree recovery applies: only with the flag, and then only
// for "worktree" isolation (trimmed) with a non-blank path and branch, else
// "Exact worktree recovery requires worktree isolation plus a non-empty
// existing path and branch."
Result<bool, std::string> validate_exact_worktree_recovery(bool must_reuse, std::string_view isolation,
                                                           const std::optional<std::string>& resume_worktree_path,
                                                           const std::optional<std::string>& resume_branch);

// The override lower-cased when it is then non-empty ASCII letters, the
// fallback when there is none; "targetEffortOverride must be a non-empty
// alphabetic effort label." otherwise.
Result<std::optional<std::string>, std::string> validate_target_effort_override(
    const std::optional<std::string>& override_label, std::optional<std::string> fallback);

// The model unchanged when it is 1 to 256 bytes without white space or
// control characters; "targetModelOverride must be a non-empty model ID
// without whitespace." otherwise.
Result<std::optional<std::string>, std::string> validate_target_model_override(
    const std::optional<std::string>& model);

// "sessionStartRollbackIncomplete:" and the compact JSON object code,
// message, sessionId, worktreePath, branch (null when absent),
// durableRollbackComplete, worktreeRemoved, branchRemoved.
[[nodiscard]] std::string session_start_rollback_incomplete_error(std::string_view session_id,
                                                                  const std::optional<std::string>& worktree_path,
                                                                  const std::optional<std::string>& branch,
                                                                  bool durable_rollback_complete,
                                                                  bool worktree_removed, bool branch_removed);

// Nothing when told to skip; else the path and branch (absent as "").
[[nodiscard]] std::optional<std::pair<std::string, std::string>> worktree_identity_pair(
    bool skip, const std::optional<std::string>& worktree_path, const std::optional<std::string>& branch);

// "qz/{first 8 characters of the id}-{slug}": the name fully lower-cased, every
// character other than an ASCII letter or digit a "-", runs of "-" made one,
// cut to 32 characters, no "-" at either end; "-session" when nothing is left.
[[nodiscard]] std::string derive_worktree_branch_name(std::string_view session_id, std::string_view name);

// The policy text, two line feeds and the note when both are present and
// the policy text is not blank; the note alone when the policy text is
// absent or blank; without a note the policy text as it is.
[[nodiscard]] std::optional<std::string> compose_start_context(const std::optional<std::string>& context_note,
                                                               const std::optional<std::string>& policy_text);

}  // namespace qz::sessions
