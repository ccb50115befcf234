/*
 * Checks the state of git checkouts and branches before a caller relies on it, and performs the
 * few narrow writes those callers need. The checks build on each other: a commit name is resolved
 * to its full form, HEAD is compared with it, and the branch and clean-tree check adds the branch
 * name and the status. Ownership of a staging branch is decided from its name alone, and both the
 * staging check and the branch deletion start from that test. Nothing is remembered between calls,
 * so a result describes only the moment git was asked.
 */
#include "orchestration/fleet/fleet_guards.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "git/worktrees/fleet_checkout_identity.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"

namespace qz::orchestration::fleet {
namespace fleet_guards_detail {

// Folds only A to Z, which is enough for hex digits and does not depend on the locale.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// The -q option makes git fail quietly on a detached HEAD, so a detached checkout gives nothing
// here instead of a branch name.
std::optional<std::string> current_branch(const std::filesystem::path& folder) {
  return git::git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
}

// The ^{commit} suffix makes git fail unless HEAD leads to an existing commit, as in a repository
// without commits.
std::optional<std::string> current_head(const std::filesystem::path& folder) {
  return git::git_stdout_trimmed(folder, {"rev-parse", "--verify", "HEAD^{commit}"});
}

}  // namespace fleet_guards_detail

// Empty text is refused explicitly because all_of is true for an empty range. The length is not
// checked.
bool is_hex_text(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_ascii_hex_digit);
}

// Accepts a complete commit name in either letter case, with white space around it, and returns it
// as git prints it. The label only names the value in error messages.
Result<std::string, std::string> resolve_full_commit_sha(const std::filesystem::path& folder, std::string_view value,
                                                         std::string_view label) {
  using namespace fleet_guards_detail;
  const std::string_view sha = trim_white_space(value);
  // Runs before git sees the value, so names such as HEAD, or text starting with a dash, never
  // reach rev-parse.
  if (!is_hex_text(sha)) {
    return fail(fmt::format("{} must be a full commit SHA.", label));
  }
  const auto printed = git::git_stdout_trimmed(folder, {"rev-parse", "--verify", std::string(sha) + "^{commit}"});
  if (!printed) return fail(fmt::format("{} is not a commit in this repository.", label));
  // git prints the whole name of an abbreviation, so only a full SHA matches.
  if (!equal_ignoring_ascii_case(*printed, sha)) return fail(fmt::format("{} must be a full commit SHA.", label));
  // Git's own spelling is returned, which lets callers compare it directly with other names git
  // prints.
  return *printed;
}

// Resolves the expected name first, so a malformed or abbreviated expectation fails before HEAD is
// read. On success the full name comes back for further use.
Result<std::string, std::string> verify_checkout_head(const std::filesystem::path& folder, std::string_view expected) {
  QZ_TRY(std::string resolved, resolve_full_commit_sha(folder, expected, "Expected Fleet HEAD"));
  const auto current = fleet_guards_detail::current_head(folder);
  if (!current) return fail(std::string("Could not resolve the Fleet checkout's current HEAD."));
  if (*current != resolved) {
    return fail(fmt::format("Fleet checkout HEAD changed (expected {}, found {}).", resolved, *current));
  }
  return resolved;
}

// Goes from branch to HEAD to files and stops at the first mismatch. The branch comes before the
// commit because another branch may point at the same commit.
Result<void, std::string> verify_checkout_branch_and_clean(const std::filesystem::path& folder,
                                                           std::string_view branch, std::string_view head) {
  // Only the expected name is trimmed here; the comparison below is exact and case-sensitive.
  const std::string_view expected = trim_white_space(branch);
  if (expected.empty()) return fail(std::string("Expected Fleet branch is required."));
  const auto current = fleet_guards_detail::current_branch(folder);
  if (!current) return fail(std::string("Fleet checkout is detached or its current branch is unavailable."));
  if (*current != expected) {
    return fail(fmt::format("Fleet checkout branch changed (expected {}, found {}).", expected, *current));
  }
  QZ_TRY_VOID(verify_checkout_head(folder, head));
  const auto status = read_porcelain_status(folder);
  if (!status.success) return fail(fmt::format("Could not verify that the Fleet checkout is clean: {}", status.stderr_text));
  // Any status line counts, so a single untracked file is enough to refuse.
  if (!status.stdout_text.empty()) return fail(std::string("Fleet checkout has uncommitted or generated changes."));
  return {};
}

// The name must be the prefix followed by exactly 32 lower-case hex digits. An upper-case digit, a
// 33rd character or a further path segment makes the branch not owned.
bool is_owned_fleet_branch(std::string_view branch) {
  if (branch.size() != kOwnedBranchPrefix.size() + 32 || !branch.starts_with(kOwnedBranchPrefix)) return false;
  return std::ranges::all_of(branch.substr(kOwnedBranchPrefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Confirms that a staging checkout may be integrated. The name test needs no git call and comes
// first; the worktree entry, the identity read from the checkout itself and the status follow,
// each of which has to agree.
Result<void, std::string> verify_staging_source(const std::filesystem::path& repository, std::string_view branch,
                                                std::string_view staged_head, const std::filesystem::path& checkout) {
  using namespace fleet_guards_detail;
  if (!is_owned_fleet_branch(branch)) return fail(std::string("Fleet integration source is not an owned staging branch."));
  QZ_TRY(const auto entry, worktree::verify_fleet_worker_checkout(repository, checkout));
  // The main worktree is excluded even if its branch and head match, and so is a worktree not
  // marked as managed.
  const bool owned = !entry.is_main && entry.managed && entry.branch == branch && entry.head == staged_head;
  if (!owned) return fail(std::string("Fleet integration source is not the owned disposable staging checkout."));
  // Branch and head are compared a second time from another source, so a checkout that moved after
  // its entry was read is refused.
  QZ_TRY(const auto identity, git::read_fleet_checkout_identity(checkout, git::FleetCheckout::kStaging));
  if (identity.branch != branch || identity.head != staged_head) {
    return fail(std::string("Fleet staging checkout identity changed before integration."));
  }
  const auto status = read_porcelain_status(checkout);
  if (!status.success || !status.stdout_text.empty()) {
    return fail(std::string("Fleet staging checkout is not clean before integration."));
  }
  return {};
}

// Deletes a branch only while it still points at the expected commit.
Result<void, std::string> delete_owned_fleet_branch(const std::filesystem::path& folder, std::string_view branch,
                                                    std::string_view expected) {
  // The name test keeps a caller's mistake from removing a user's branch, since update-ref itself
  // would delete any ref it is given.
  if (!is_owned_fleet_branch(branch)) {
    return fail(std::string("Refusing to delete a branch not owned by Fleet integration."));
  }
  // Git compares the old value as part of the deletion, so a branch that gained a commit in the
  // meantime is kept and the call fails.
  const auto deleted =
      git::run_git_text(folder, {"update-ref", "-d", fmt::format("refs/heads/{}", branch), std::string(expected)});
  if (!deleted.success) return fail(fmt::format("Could not delete Fleet integration branch: {}", deleted.stderr_text));
  return {};
}

// Both write or compare a checkout's files, so the repository's filters run
// as the user's git runs them: a file is written in its working form, and a
// file git hashes again is compared in its stored form.
git::GitTextOutput checkout_without_hooks(const std::filesystem::path& folder, std::string_view first,
                                          std::string_view second) {
  // Pointing core.hooksPath at /dev/null for this one command keeps the repository's post-checkout
  // hook from running. The two arguments are an option and its target, such as --detach with a
  // commit or --no-guess with a branch.
  return git::run_git_checkout_files(
      folder, {"-c", "core.hooksPath=/dev/null", "checkout", std::string(first), std::string(second)},
      git::kGitReadLimit);
}

// Clean means success and empty output; callers must test both, since a failed run may print
// nothing to standard output either. Asking for all untracked files overrides a user setting that
// hides them, while ignored files stay unlisted.
git::GitTextOutput read_porcelain_status(const std::filesystem::path& folder) {
  return git::run_git_checkout_files(folder, {"status", "--porcelain", "--untracked-files=all"}, git::kGitReadLimit);
}

}  // namespace qz::orchestration::fleet
