#pragma once
// The small blocking wrappers around run_contained_git that most git reads
// and writes use. They differ only in their limit and in what they hand
// back; texts are decoded leniently (ill-formed bytes become U+FFFD).
//
//   auto head = git_stdout_trimmed(repo, {"rev-parse", "--verify", "HEAD"});  // nullopt on any failure
//   QZ_TRY(std::string raw, run_git_checked(repo, {"status", "--porcelain=v1", "-z"}));

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {

using GitArgs = std::vector<std::string>;

// The trimmed standard output of a run that exits 0 with something to say;
// nothing on any failure (10 s).
[[nodiscard]] std::optional<std::string> git_stdout_trimmed(const std::filesystem::path& folder, const GitArgs& args);
// The same with the 5 s limit of the quick probes.
[[nodiscard]] std::optional<std::string> git_stdout_trimmed_quick(const std::filesystem::path& folder,
                                                                  const GitArgs& args);

// The untrimmed standard output of a run that exits 0; nothing otherwise (10 s).
// `programs` kCheckoutFilters where the files must be seen as the user's
// git sees them (RepositoryPrograms).
[[nodiscard]] std::optional<std::string> run_git_raw(const std::filesystem::path& folder, const GitArgs& args,
                                                     RepositoryPrograms programs = RepositoryPrograms::kOff);

// The raw standard output of a run that exits 0 (10 s). Otherwise the
// trimmed standard error, "git <args> failed" when that is empty, or the
// runner's text.
Result<std::string, std::string> run_git_checked(const std::filesystem::path& folder, const GitArgs& args);

struct GitTextOutput {
  std::string stdout_text = {};  // trimmed
  std::string stderr_text = {};  // trimmed; the runner's text when git did not finish
  std::optional<std::int32_t> exit_code = std::nullopt;
  bool success = false;
  // Stopped on request (a remote run whose operation was cancelled).
  bool cancelled = false;
};

// Never fails: a runner failure has no exit code and its text in stderr_text.
[[nodiscard]] GitTextOutput run_git_text(const std::filesystem::path& folder, const GitArgs& args);
[[nodiscard]] GitTextOutput run_git_text_with_limit(const std::filesystem::path& folder, const GitArgs& args,
                                                    std::chrono::milliseconds limit);
// The same for a command with its own environment or program.
[[nodiscard]] GitTextOutput run_git_command_text(const GitCommand& command, std::chrono::milliseconds limit);
// A write the user asked for whose behaviour runs the user's hooks (the
// commit of the staged index, a cherry-pick): the repository's hooks,
// filters and drivers run as they would for the user's git
// (RepositoryPrograms::kUsersWrite). Every other run keeps them off.
[[nodiscard]] GitTextOutput run_git_user_write(const std::filesystem::path& folder, const GitArgs& args,
                                               std::chrono::milliseconds limit);
// A write of a user's checkout files (a merge, a switch, a restore, a stash
// applied, a new worktree), or a comparison of them that proves one, with
// the repository's filters as the user's git runs them
// (RepositoryPrograms::kCheckoutFilters).
[[nodiscard]] GitTextOutput run_git_checkout_files(const std::filesystem::path& folder, const GitArgs& args,
                                                   std::chrono::milliseconds limit);

// "git symbolic-ref -q --short HEAD": the branch, nothing when detached, or
// an error ("Git branch is not valid UTF-8", git's message, the runner's text).
Result<std::optional<std::string>, std::string> read_current_branch(const std::filesystem::path& folder);
// The checked-out branch as the change list names it: "git symbolic-ref -q
// HEAD" without its "refs/heads/". Nothing when detached or when git says
// nothing. Unlike "--short", which answers "heads/<name>" while a tag or a
// remote shares the name, this is always the branch's own name.
[[nodiscard]] std::optional<std::string> checked_out_branch_name(const std::filesystem::path& folder);
// "git rev-parse --verify -q HEAD": the commit, nothing without commits.
Result<std::optional<std::string>, std::string> read_head_commit(const std::filesystem::path& folder);

}  // namespace qz::git
