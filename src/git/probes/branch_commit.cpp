/*
 * Asks git for a local branch's commit or the checked-out branch's name, and turns exit codes into
 * a value, an absence or a refusal. Names are passed as full refs/heads/ refs, so a tag of the
 * same name is not picked.
 */
#include "git/probes/branch_commit.hpp"

#include <fmt/format.h>

#include "git/guards/write_guards.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

Result<std::string, GitOpError> rev_parse_verify(const std::filesystem::path& folder, const std::string& branch) {
  auto run = run_git_text(folder, {"rev-parse", "--verify", "--end-of-options", "refs/heads/" + branch + "^{commit}"});
  if (run.success && !run.stdout_text.empty()) return lower_object_id(run.stdout_text);
  return fail(build_git_failure(GitOpErrorKind::kBranchNotFound,
                                fmt::format("The source branch \"{}\" no longer exists.", branch), run.stderr_text));
}

Result<std::optional<std::string>, GitOpError> current_branch_name(const std::filesystem::path& folder) {
  auto run = run_git_text(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
  if (run.exit_code == 0 && !run.stdout_text.empty()) return std::optional(run.stdout_text);
  // With --quiet, exit code 1 means that HEAD is not a symbolic ref; other codes are failures.
  if (run.exit_code == 1) return std::optional<std::string>();
  return fail(unknown_git_failure("Couldn't inspect the checkout after the guarded merge.", run.stderr_text));
}

std::optional<std::string> resolve_local_branch_commit(const std::filesystem::path& folder, const std::string& branch) {
  return git_stdout_trimmed(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", "refs/heads/" + branch});
}

// The length follows the repository's hash: 40 zeros for a SHA-1 id, 64 for a SHA-256 one.
std::string zero_object_id_like(const std::string& commit) { return std::string(commit.size(), '0'); }

}  // namespace qz::git
