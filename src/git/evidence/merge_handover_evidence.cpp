/*
 * Gathers the evidence step by step, from the branch check over the two commit ids to the commit
 * list, and stops with a message at the first step that fails. Both ends are resolved to ids
 * before the log runs and the range is built from those ids, so the list belongs to exactly the
 * reported commits even if a branch moves in between. The log format and the parser depend on each
 * other and have to change together.
 */
#include "git/evidence/merge_handover_evidence.hpp"

#include <algorithm>

#include "git/runner/git_wrappers.hpp"

namespace qz::git {
namespace merge_handover_evidence_detail {

// Exactly four NUL-separated fields a line, or nothing.
std::optional<std::vector<EvidenceCommit>> parse_handover_log(std::string_view output) {
  std::vector<EvidenceCommit> commits;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    auto line = output.substr(start, end - start);
    start = end + 1;
    // A carriage return is dropped only in front of a real newline; on a last line without one it
    // stays in the last field.
    if (line.ends_with('\r') && end < output.size()) line.remove_suffix(1);
    if (line.empty()) continue;
    std::vector<std::string> parts;
    // Empty fields are kept, so a commit with an empty subject still gives four parts.
    for (std::size_t at = 0;;) {
      const auto nul = line.find('\0', at);
      parts.emplace_back(line.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at));
      if (nul == std::string_view::npos) break;
      at = nul + 1;
    }
    // One malformed line rejects the whole output, because skipping it would leave an unnoticed
    // gap in the list.
    if (parts.size() != 4) return std::nullopt;
    commits.push_back({std::move(parts[0]), std::move(parts[1]), std::move(parts[2]), std::move(parts[3])});
  }
  return commits;
}

}  // namespace merge_handover_evidence_detail

Result<MergeHandoverGitEvidence, std::string> read_merge_handover_git_evidence(
    const std::filesystem::path& worktree, const std::string& expected_source_branch, const std::string& base_branch,
    std::uint32_t max_commits) {
  if (git_stdout_trimmed(worktree, {"rev-parse", "--is-inside-work-tree"}) != "true") {
    return fail(std::string("The source worktree is no longer a Git repository"));
  }
  // With -q, symbolic-ref fails quietly when HEAD is not a symbolic reference, which is how a
  // detached HEAD shows up as a missing value here.
  const auto branch = git_stdout_trimmed(worktree, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!branch) return fail(std::string("The source worktree is detached from its session branch"));
  if (*branch != expected_source_branch) {
    return fail("The source worktree moved from " + expected_source_branch + " to " + *branch);
  }
  MergeHandoverGitEvidence evidence;
  auto source = git_stdout_trimmed(worktree, {"rev-parse", "--verify", "HEAD"});
  if (!source) return fail(std::string("The source HEAD cannot be resolved"));
  evidence.source_head_sha = std::move(*source);
  // The full refs/heads/ name keeps a tag or remote branch of the same name from being chosen, and
  // ^{commit} insists on a commit.
  auto base = git_stdout_trimmed(
      worktree, {"rev-parse", "--verify", "--end-of-options", "refs/heads/" + base_branch + "^{commit}"});
  if (!base) return fail("The base branch " + base_branch + " cannot be resolved");
  evidence.base_head_sha = std::move(*base);

  // The upper bound also keeps limit + 1 below from wrapping: a request for 900 becomes 500, and
  // git is asked for 501.
  const std::uint32_t limit = std::clamp<std::uint32_t>(max_commits, 1, kMaxHandoverCommits);
  const auto log = run_git_raw(worktree, {"log", "--max-count=" + std::to_string(limit + 1),
                                          "--format=%H%x00%s%x00%an%x00%cI", "--end-of-options",
                                          evidence.base_head_sha + ".." + evidence.source_head_sha});
  if (!log) return fail(std::string("Git could not read the exact base-to-source commit range"));
  auto commits = merge_handover_evidence_detail::parse_handover_log(*log);
  if (!commits) return fail(std::string("Git returned malformed handover commit evidence"));
  // With a limit of 500, a 501st commit is cut off and sets the flag; exactly 500 commits pass
  // without it.
  if (commits->size() > limit) {
    commits->resize(limit);
    evidence.commits_truncated = true;
  }
  evidence.commits = std::move(*commits);
  return evidence;
}

}  // namespace qz::git
