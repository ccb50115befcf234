#pragma once
// The git evidence of a session's work before it is handed over and merged:
// the exact source and base commits and the commits the source has on top of
// the base. Read-only. Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/history/git_log.hpp"

namespace qz::git {

inline constexpr std::uint32_t kMaxHandoverCommits = 500;

struct MergeHandoverGitEvidence {
  std::string source_head_sha;
  std::string base_head_sha;
  std::vector<EvidenceCommit> commits;  // full ids, newest first
  bool commits_truncated = false;
};

// Refuses with a plain message when the worktree is no repository ("The
// source worktree is no longer a Git repository"), is detached ("... is
// detached from its session branch"), is on another branch ("The source
// worktree moved from X to Y"), or when a commit or the range cannot be read.
// `max_commits` is read as 1..500; one commit more is asked of git so that
// exactly the limit is told apart from a longer list.
Result<MergeHandoverGitEvidence, std::string> read_merge_handover_git_evidence(
    const std::filesystem::path& worktree, const std::string& expected_source_branch, const std::string& base_branch,
    std::uint32_t max_commits);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::MergeHandoverGitEvidence> {
  using R = git::MergeHandoverGitEvidence;
  static constexpr std::string_view name = "MergeHandoverGitEvidence";
  static constexpr auto fields =
      std::make_tuple(field("sourceHeadSha", &R::source_head_sha), field("baseHeadSha", &R::base_head_sha),
                      field("commits", &R::commits), field("commitsTruncated", &R::commits_truncated));
};

}  // namespace qz::json
