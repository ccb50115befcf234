#pragma once
// The guarded branch merge: merges a local source branch into the branch
// the checkout has checked out, but only the merge the caller reviewed (the
// target branch and both tips it saw). A merge stopped by conflicts stays in
// progress for the conflict tools (unless the request asks for it to be
// restored); any other failure is rolled back to the snapshot taken just
// before it, with proof. Always a merge commit.
//
// Also the body of the orchestration's merge intents, which call it
// directly with the values frozen in the intent. Takes the repository mutex
// for its whole run, no checkout identity lock. Blocking.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "platform/process/captured_run.hpp"

namespace qz::git {

struct ReviewedMergeRequest {
  std::string source;  // the source branch's short name
  std::optional<std::string> expected_target = std::nullopt;
  std::optional<std::string> expected_source_sha = std::nullopt;  // compared exactly as given
  std::optional<std::string> expected_target_sha = std::nullopt;
  std::optional<std::string> message = std::nullopt;  // git's default message when absent or blank
  // For merges nobody resolves by hand (the orchestration's writers): a
  // conflicted merge is aborted and the destination proven restored instead
  // of left in progress, and a source already contained reports the
  // destination's head as newSha.
  bool restore_on_conflict = false;
  // Told git's pid once the merge itself runs.
  process::RunningChildHook on_merge_started = {};
};

Result<GitOpResult, GitOpError> merge_reviewed_branch(const std::filesystem::path& folder,
                                                      const ReviewedMergeRequest& request);

// The count of commits the merge would bring in: only a parsed number
// counts; a failed or unreadable count is unknown "Couldn't count the
// commits in this merge." and never "already merged".
Result<std::uint32_t, GitOpError> count_commits_to_merge(const std::filesystem::path& folder,
                                                         const std::string& target_tip, const std::string& source_tip);

}  // namespace qz::git
