/*
 * Reduces the runner's result to the shapes callers use: an optional text, a Result with an error
 * text, or a GitTextOutput. The public functions pick a limit and a program policy, and their runs
 * go through run_contained_git, directly or by way of a shared helper. The optional forms drop the
 * reason for a failure; the other two carry git's standard error or the runner's text. No state is
 * kept between calls.
 */
#include "git/runner/git_wrappers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "git/runner/git_runner.hpp"

namespace qz::git {
namespace git_wrappers_detail {

// Decoding comes before trimming, and the copy is made in the same expression, while the decoded
// text that the trimmed view may point into still lives.
std::string trimmed_text(std::string_view bytes) { return std::string(trim_white_space(to_valid_utf8(bytes))); }

std::optional<std::string> trimmed_stdout_within(const std::filesystem::path& folder, const GitArgs& args,
                                                 std::chrono::milliseconds limit) {
  auto run = run_contained_git({.folder = folder, .args = args}, limit);
  // The runner reports a non-zero exit as a value, not an error, so both have to be checked.
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  std::string text = trimmed_text(run->out);
  // Output of white space alone counts as no answer, so a returned text is never empty.
  if (text.empty()) return std::nullopt;
  return text;
}

// Keeps three outcomes apart: a name, an empty optional when HEAD has none to give, and an error
// text.
Result<std::optional<std::string>, std::string> read_head_name(const std::filesystem::path& folder, const GitArgs& args,
                                                               std::string_view not_utf8) {
  auto run = run_contained_git({.folder = folder, .args = args}, kGitReadLimit);
  if (!run.has_value()) return fail(run.error().text);
  if (run->exit_code == 0) {
    // Checked strictly instead of decoded leniently: a name with U+FFFD put in would no longer be
    // the one git holds.
    if (!is_valid_utf8(run->out)) return fail(std::string(not_utf8));
    std::string name(trim_white_space(run->out));
    if (name.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(name));
  }
  // Both callers pass "-q", with which git exits non-zero silently for a detached HEAD or one
  // without a commit. Silence therefore means "nothing", and a message is an error.
  std::string err = trimmed_text(run->err);
  if (!err.empty()) return fail(std::move(err));
  return std::optional<std::string>();
}

}  // namespace git_wrappers_detail

std::optional<std::string> git_stdout_trimmed(const std::filesystem::path& folder, const GitArgs& args) {
  return git_wrappers_detail::trimmed_stdout_within(folder, args, kGitReadLimit);
}

std::optional<std::string> git_stdout_trimmed_quick(const std::filesystem::path& folder, const GitArgs& args) {
  return git_wrappers_detail::trimmed_stdout_within(folder, args, kGitQuickLimit);
}

std::optional<std::string> run_git_raw(const std::filesystem::path& folder, const GitArgs& args,
                                       RepositoryPrograms programs) {
  auto run = run_contained_git({.folder = folder, .args = args, .repository_programs = programs}, kGitReadLimit);
  if (!run.has_value() || run->exit_code != 0) return std::nullopt;
  // Left untrimmed because white space can carry meaning, such as the leading space of " M file"
  // in a porcelain status.
  return to_valid_utf8(run->out);
}

Result<std::string, std::string> run_git_checked(const std::filesystem::path& folder, const GitArgs& args) {
  auto run = run_contained_git({.folder = folder, .args = args}, kGitReadLimit);
  if (!run.has_value()) return fail(std::move(run.error().text));
  // The bytes go back undecoded, so the caller must expect ill-formed UTF-8.
  if (run->exit_code == 0) return std::move(run->out);
  std::string err = git_wrappers_detail::trimmed_text(run->err);
  if (err.empty()) return fail(fmt::format("git {} failed", fmt::join(args, " ")));
  return fail(std::move(err));
}

GitTextOutput run_git_text(const std::filesystem::path& folder, const GitArgs& args) {
  return run_git_text_with_limit(folder, args, kGitReadLimit);
}

GitTextOutput run_git_text_with_limit(const std::filesystem::path& folder, const GitArgs& args,
                                      std::chrono::milliseconds limit) {
  return run_git_command_text({.folder = folder, .args = args}, limit);
}

GitTextOutput run_git_command_text(const GitCommand& command, std::chrono::milliseconds limit) {
  auto run = run_contained_git(command, limit);
  // exit_code stays empty here, which tells a runner failure from a git that ended by a signal
  // (-1).
  if (!run.has_value()) return GitTextOutput{.stderr_text = std::move(run.error().text)};
  return GitTextOutput{.stdout_text = git_wrappers_detail::trimmed_text(run->out),
                       .stderr_text = git_wrappers_detail::trimmed_text(run->err),
                       .exit_code = run->exit_code,
                       .success = run->exit_code == 0};
}

GitTextOutput run_git_user_write(const std::filesystem::path& folder, const GitArgs& args,
                                 std::chrono::milliseconds limit) {
  return run_git_command_text({.folder = folder, .args = args, .repository_programs = RepositoryPrograms::kUsersWrite},
                              limit);
}

GitTextOutput run_git_checkout_files(const std::filesystem::path& folder, const GitArgs& args,
                                     std::chrono::milliseconds limit) {
  return run_git_command_text(
      {.folder = folder, .args = args, .repository_programs = RepositoryPrograms::kCheckoutFilters}, limit);
}

Result<std::optional<std::string>, std::string> read_current_branch(const std::filesystem::path& folder) {
  return git_wrappers_detail::read_head_name(folder, {"symbolic-ref", "-q", "--short", "HEAD"},
                                             "Git branch is not valid UTF-8");
}

std::optional<std::string> checked_out_branch_name(const std::filesystem::path& folder) {
  constexpr std::string_view kHeads = "refs/heads/";
  auto ref = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "HEAD"});
  // The size check rejects a bare "refs/heads/". Otherwise the 11 prefix characters are cut:
  // "refs/heads/feature/x" gives "feature/x".
  if (!ref || !ref->starts_with(kHeads) || ref->size() == kHeads.size()) return std::nullopt;
  return ref->substr(kHeads.size());
}

Result<std::optional<std::string>, std::string> read_head_commit(const std::filesystem::path& folder) {
  return git_wrappers_detail::read_head_name(folder, {"rev-parse", "--verify", "-q", "HEAD"},
                                             "Git HEAD is not valid UTF-8");
}

}  // namespace qz::git
