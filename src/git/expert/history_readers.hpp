#pragma once
// Readers shared by the commands that show or rewrite history (ref
// comparison, cherry-pick and revert, rebase, continue/skip/abort): commit
// lines printed with kCommitSummaryFormat, "--name-status -M -z" file
// lists, and the error of a history command git did not finish.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

// One line per commit: id, parents, subject, author, committer date, NUL-separated.
inline constexpr const char* kCommitSummaryFormat = "--format=%H%x00%P%x00%s%x00%an%x00%cI";
// Files carried in one list; more are cut and flagged.
inline constexpr std::size_t kExpertFileListLimit = 500;
// Commits carried in one list at most.
inline constexpr std::uint32_t kExpertCommitListLimit = 200;

// In output order; lines without a commit id are skipped. Never fails.
[[nodiscard]] std::vector<ExpertCommitSummary> read_commit_summaries(std::string_view output);

// branchNotFound "The selected commit no longer exists." when git cannot
// show it.
Result<ExpertCommitSummary, GitOpError> read_commit_summary(const std::filesystem::path& folder,
                                                            const std::string& commit_id);

struct ExpertFileList {
  std::vector<ExpertFileSummary> files;
  bool truncated = false;
};

// At most 500 entries; `truncated` when another line followed. A rename or
// copy line without both paths, or a line of one field, is skipped.
[[nodiscard]] ExpertFileList read_name_status_files(std::string_view output);

// The same list from the "-z" form, whose names arrive unquoted and whole;
// they are kept as text (ill-formed bytes replaced), for display only.
[[nodiscard]] ExpertFileList read_name_status_files_z(std::string_view output);

// Runs `args` (a "--name-status -z" listing: diff, diff-tree) and reads it;
// unknown `failure_message` with git's error output when git fails.
Result<ExpertFileList, GitOpError> list_name_status_files(const std::filesystem::path& folder, const GitArgs& args,
                                                          const std::string& failure_message);

// maxCommits as a list limit: 0 is 1, above 200 is 200.
[[nodiscard]] std::uint32_t effective_commit_limit(std::uint32_t max_commits);

struct ExpertCommitList {
  std::vector<ExpertCommitSummary> commits;  // oldest first
  bool truncated = false;
};

// The commits of `range`, oldest first, read as git gives them to
// "log --reverse --max-count=<limit + 1>": git counts before it reverses,
// so a longer range gives its limit + 1 newest commits. More than `limit`
// read means truncated; the list keeps the first `limit` of them. Fails with
// unknown `failure_message`.
Result<ExpertCommitList, GitOpError> list_range_commits(const std::filesystem::path& folder, const std::string& range,
                                                        std::uint32_t limit, const std::string& failure_message);

// "cherry-pick", "revert" or "rebase".
[[nodiscard]] std::string_view sequencer_command_text(GitSequencerKind kind);

// The failure of a cherry-pick, revert or rebase run: mergeConflict when
// paths are unmerged or git's state files of this kind of operation are
// there, else unknown; "Git couldn't <verb> the <kind> operation. Review
// the current state before retrying."
[[nodiscard]] GitOpError history_operation_failure(const std::filesystem::path& folder, GitSequencerKind kind,
                                                   std::string_view verb, std::string raw);

// A run of a history or stash operation the user asked for, which rewrites
// the checkout (cherry-pick, revert, rebase, their continue, skip and abort,
// stash push and apply): the repository's hooks, filters and drivers run as
// git in a terminal runs them (RepositoryPrograms::kUsersWrite), so a hook
// that refuses stops the operation. The long limit, so that git is not
// stopped halfway through writing; its error text names an index.lock left
// behind.
struct CheckoutRewriteRun {
  GitTextOutput output;
  std::string error_text;  // git's standard error, with a leftover lock named
};
[[nodiscard]] CheckoutRewriteRun run_checkout_rewrite(const std::filesystem::path& folder, const GitArgs& args);

}  // namespace qz::git
