/*
 * Discards a checkout's uncommitted work in a fixed order: compare branch and HEAD with the
 * expected ones, reset, clean, then ask git whether anything is left. A failure after the reset
 * doesn't bring the discarded changes back.
 */
#include "sessions/cleanup/retained_checkout_rollback.hpp"

#include <fmt/format.h>

#include "git/runner/git_wrappers.hpp"

namespace qz::sessions {

Result<void, std::string> roll_back_retained_checkout(const std::filesystem::path& checkout, const std::string& branch,
                                                      const std::string& head) {
  // A detached HEAD has no symbolic ref, so it can't match a named branch. `head` must be the full
  // id that rev-parse prints; an abbreviated one is refused.
  const auto current_branch = git::git_stdout_trimmed(checkout, {"symbolic-ref", "-q", "--short", "HEAD"});
  const auto current_head = git::git_stdout_trimmed(checkout, {"rev-parse", "HEAD"});
  if (current_branch != branch || current_head != head) {
    return fail(std::string("The retained checkout changed after the preview. Refresh and confirm again."));
  }
  // `head` is the checkout's own HEAD just read back from git: a commit id,
  // never an option.
  if (auto reset = git::run_git_checkout_files(checkout, {"reset", "--hard", head}, git::kGitReadLimit); !reset.success) {
    return fail(fmt::format("Couldn't roll back tracked changes in the retained checkout: {}", reset.stderr_text));
  }
  // Without -x, ignored files stay, and the status below doesn't list them either.
  if (auto clean = git::run_git_text(checkout, {"clean", "-fd"}); !clean.success) {
    return fail(fmt::format("Couldn't remove untracked files from the retained checkout: {}", clean.stderr_text));
  }
  const auto status = git::run_git_text(checkout, {"status", "--porcelain", "--untracked-files=all"});
  // A status that can't be read counts as not clean.
  if (!status.success || !status.stdout_text.empty()) {
    return fail(std::string("Some uncommitted files could not be discarded; the branch remains in Merge Queue."));
  }
  return {};
}

}  // namespace qz::sessions
