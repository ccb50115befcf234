/*
 * Compares two refs by running git on their resolved ids: first the merge base, then the commit
 * counts on both sides, then the commits and files the head adds. Each step returns early on
 * failure, so a comparison is either complete or an error. The ids are resolved once at the start
 * and reused, so a ref that moves in between cannot mix two states into one result.
 */
#include "git/expert/ref_comparison.hpp"

#include <charconv>

#include "git/expert/expert_guards.hpp"
#include "git/expert/history_readers.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

std::uint32_t read_commit_count_word(std::string_view word) {
  // One plus sign is removed because from_chars does not accept it; "+7" gives 7 and "++7" gives
  // 0.
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty() || word.front() == '+' || word.front() == '-') return 0;
  std::uint32_t count = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
  // Both tests are needed: 4294967296 overflows and sets the error, while "12a" parses 12 and
  // stops before the end. Both give 0.
  if (error != std::errc() || end != word.data() + word.size()) return 0;
  return count;
}

Result<ExpertRefComparison, GitOpError> compare_git_refs(const std::filesystem::path& folder,
                                                         const ExpertRefTarget& base, const ExpertRefTarget& head,
                                                         std::uint32_t max_commits) {
  QZ_TRY_VOID(require_git_repository(folder));
  QZ_TRY(const std::string base_id, resolve_ref_target(folder, base));
  QZ_TRY(const std::string head_id, resolve_ref_target(folder, head));

  GitTextOutput merge_base = run_git_text(folder, {"merge-base", "--end-of-options", base_id, head_id});
  if (!merge_base.success || merge_base.stdout_text.empty()) {
    return fail(unknown_git_failure("The selected refs do not share comparable history.",
                                    std::move(merge_base.stderr_text)));
  }

  GitTextOutput counted =
      run_git_text(folder, {"rev-list", "--left-right", "--count", "--end-of-options", base_id + "..." + head_id});
  if (!counted.success) {
    return fail(unknown_git_failure("Couldn't count the commits between the selected refs.",
                                    std::move(counted.stderr_text)));
  }
  // The left count is the commits only the base has, the right one those only the head has: "3\t5"
  // means 3 behind and 5 ahead.
  std::string_view words = counted.stdout_text;
  const auto gap = words.find_first_of(" \t\n");
  const std::uint32_t behind = read_commit_count_word(words.substr(0, gap));
  std::string_view rest = gap == std::string_view::npos ? std::string_view() : words.substr(gap + 1);
  // With nothing left to find, npos is cut to the size and `rest` becomes empty, which counts as
  // 0.
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t\n"), rest.size()));
  const std::uint32_t ahead = read_commit_count_word(rest.substr(0, rest.find_first_of(" \t\n")));

  QZ_TRY(ExpertCommitList commits,
         list_range_commits(folder, base_id + ".." + head_id, effective_commit_limit(max_commits),
                            "Couldn't list the commits between the selected refs."));

  // Starts at the merge base, so files changed only on the base side are not listed.
  QZ_TRY(ExpertFileList files,
         list_name_status_files(folder,
                                {"diff", "--name-status", "-M", "-z", "--end-of-options",
                                 merge_base.stdout_text + ".." + head_id},
                                "Couldn't summarize files between the selected refs."));
  return ExpertRefComparison{.base = base,
                             .head = head,
                             .merge_base_oid = std::move(merge_base.stdout_text),
                             .ahead = ahead,
                             .behind = behind,
                             .commits = std::move(commits.commits),
                             .commits_truncated = commits.truncated,
                             .files = std::move(files.files),
                             .files_truncated = files.truncated};
}

}  // namespace qz::git
