/*
 * Decides whether a checkout may go, once before it is moved and once after.
 * classify_checkout_content applies its rules in order and reports the first reason to keep, and
 * classify_checkout_for_removal adds the tests that the project reaches the commits.
 * revalidate_checkout_for_removal judges the moved checkout from fresh reads and compares it with
 * the branch and head recorded earlier. The slow git reads start early through ContentReads, but
 * their answers are used only once the preceding rules have passed, so the order of the rules
 * determines which outcome is reported.
 */
#include "worktree/removal/removal_verdicts.hpp"

#include <sys/stat.h>

#include <future>
#include <optional>
#include <utility>

#include "core/log/log.hpp"
#include "core/runtime/run_beside.hpp"
#include "core/white_space.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "worktree/registry/worktree_registry.hpp"
#include "worktree/removal/cleanup_inspection.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"

namespace qz::worktree {

namespace removal_verdicts_detail {

constexpr const char* kLogTarget = "quillarbor_lib::commands::git_worktree";

// A given, non-blank branch whose commit the project does not reach.
bool branch_unmerged(const std::filesystem::path& project, const std::optional<std::string>& branch) {
  if (!branch || is_blank(*branch)) return false;
  const std::string name(trim_white_space(*branch));
  // The full refs/heads/ name keeps a tag of the same name from being resolved instead. A branch
  // that does not resolve gives no commit and is not reported as unmerged; the checkout's own HEAD
  // is tested separately.
  const auto commit = git::git_stdout_trimmed(project, {"rev-parse", "--verify", "refs/heads/" + name});
  return commit && !commit_reached_by_head_or_upstream(project, *commit);
}

using ListingRun = Result<git::GitRunOutput, git::GitRunError>;
using StatusRead = Result<std::string, std::string>;

// git's listing of the checkout's ignored content and its status, started
// before the folder facts are read: the reads are independent of them and
// of each other, and what they answer counts only once the rules before
// them passed, as when read after those rules. A status that refreshes the
// index writes, so it waits for the inspection to reach its listing, as it
// would with nothing started early. Every read started has ended when this
// is destroyed.
class ContentReads {
 public:
  ContentReads(const std::filesystem::path& checkout, StatusIndexUse index_use)
      : checkout_(checkout), index_use_(index_use) {
    // The path is captured by value, so the running read does not point into this object.
    listing_ = rt::run_beside([checkout] { return list_ignored_checkout_content(checkout); });
    if (index_use == StatusIndexUse::kReadOnly) {
      status_ = rt::run_beside([checkout] { return read_checkout_status(checkout, StatusIndexUse::kReadOnly); });
    }
  }

  ListingRun listing() {
    // True in the refresh case, where the constructor started no status. The inspection has now
    // reached its listing, so the status can run beside the wait for it.
    if (!status_.valid()) {
      status_ = rt::run_beside(
          [checkout = checkout_, index_use = index_use_] { return read_checkout_status(checkout, index_use); });
    }
    // A future yields its result once, so this method may be called only once per object.
    return listing_.get();
  }

  StatusRead status() {
    // No status is pending if a refresh was asked for and the inspection finished without
    // requesting the listing; it is then read on the calling thread.
    if (!status_.valid()) return read_checkout_status(checkout_, index_use_);
    return status_.get();
  }

 private:
  std::filesystem::path checkout_;
  StatusIndexUse index_use_;
  std::future<ListingRun> listing_;
  std::future<StatusRead> status_;
};

std::variant<std::filesystem::path, WorktreeSweepOutcome> clean_workspace_or_verdict(
    const std::filesystem::path& project, const std::filesystem::path& checkout, bool log_inspection_failure,
    ContentReads& reads) {
  // The listing is passed as a callback, so it is waited for only when the inspection asks for it.
  auto inspection = inspect_checkout_for_cleanup_listed(project, checkout, [&] { return reads.listing(); });
  if (!inspection) {
    if (log_inspection_failure) {
      QZ_LOG_WARN(kLogTarget, "[worktree-preflight] checkout {} kept because ignored content was not safe: {}",
                  checkout.string(), inspection.error());
    }
    return WorktreeSweepOutcome::kKeptDebris;
  }
  auto clean = checkout_status_is_clean(project, checkout, inspection->session_workspace, reads.status());
  // Two levels of failure: no value means the status could not be judged and gives debris, while a
  // value of false means real changes and gives kKeptDirty.
  if (!clean) return WorktreeSweepOutcome::kKeptDebris;
  if (!*clean) return WorktreeSweepOutcome::kKeptDirty;
  return std::move(inspection->session_workspace);
}

}  // namespace removal_verdicts_detail

std::optional<WorktreeSweepOutcome> classify_checkout_content(const std::filesystem::path& project,
                                                              const std::filesystem::path& checkout,
                                                              WorktreeCleanupMode mode, bool log_inspection_failure,
                                                              StatusIndexUse index_use) {
  git::RepositoryFactsScope facts;
  struct stat info {};
  if (::stat(checkout.c_str(), &info) != 0) return WorktreeSweepOutcome::kSkipped;
  if (!git::is_within_managed_worktree_roots(checkout)) return WorktreeSweepOutcome::kSkipped;
  // Created after the two skip tests, so a path that is skipped starts no git process. From here
  // on, even an early return waits for the reads already started.
  removal_verdicts_detail::ContentReads reads(checkout, index_use);
  git::prefetch_checkout_and_project_facts(project, checkout);
  if (checkout_kept_fail_closed(checkout, mode)) return WorktreeSweepOutcome::kKeptDebris;
  if (!git::folder_is_inside_work_tree(checkout)) {
    return WorktreeSweepOutcome::kKeptDebris;
  }
  auto workspace =
      removal_verdicts_detail::clean_workspace_or_verdict(project, checkout, log_inspection_failure, reads);
  if (auto* verdict = std::get_if<WorktreeSweepOutcome>(&workspace)) return *verdict;
  return std::nullopt;
}

WorktreeSweepOutcome classify_checkout_for_removal(const std::filesystem::path& project,
                                                   const std::filesystem::path& checkout,
                                                   const std::optional<std::string>& branch, WorktreeCleanupMode mode) {
  git::RepositoryFactsScope facts;
  if (auto verdict = classify_checkout_content(project, checkout, mode, true)) return *verdict;
  if (!checkout_head_reached(project, checkout)) return WorktreeSweepOutcome::kKeptUnmerged;
  // HEAD and the named branch can point at different commits. With HEAD at A and the branch at B,
  // a project that reaches A may still lack B.
  if (removal_verdicts_detail::branch_unmerged(project, branch)) return WorktreeSweepOutcome::kKeptUnmerged;
  return WorktreeSweepOutcome::kRemoved;
}

std::variant<std::filesystem::path, WorktreeSweepOutcome> revalidate_checkout_for_removal(
    const std::filesystem::path& project, const std::filesystem::path& checkout,
    const ExpectedCheckoutIdentity& expected, const std::optional<BranchExpectation>& branch_expectation,
    WorktreeCleanupMode mode) {
  // After the move: what is proven here is read again, not taken from the
  // checks before it.
  git::RepositoryFactsScope facts(git::RepositoryFactsScope::Reads::kFresh);
  // A read-only status can start at once beside the listing; a refreshing one would have to wait
  // for the inspection.
  removal_verdicts_detail::ContentReads reads(checkout, StatusIndexUse::kReadOnly);
  git::prefetch_checkout_and_project_facts(project, checkout);
  auto entry = verify_fleet_worker_checkout(project, checkout);
  if (!entry || entry->is_main || !entry->managed) return WorktreeSweepOutcome::kKeptDebris;
  // The removal passes the staged path as the checkout here, so a match shows that git's
  // registration followed the move.
  if (registry_path_key(entry->path) != registry_path_key(checkout)) return WorktreeSweepOutcome::kKeptDebris;
  // Both fields are optional and are compared as such, so a detached HEAD must still be detached.
  // A commit made since the choice changes the head even if the branch name stays the same.
  if (entry->branch != expected.branch || entry->head != expected.head) return WorktreeSweepOutcome::kKeptDebris;
  if (checkout_kept_fail_closed(checkout, mode)) return WorktreeSweepOutcome::kKeptDebris;
  auto workspace = removal_verdicts_detail::clean_workspace_or_verdict(project, checkout, false, reads);
  // Ends with the reason to keep, or with the clean workspace when no expectation was given, as in
  // the session sweep.
  if (std::holds_alternative<WorktreeSweepOutcome>(workspace) || !branch_expectation) return workspace;
  if (!checkout_head_reached(project, checkout)) return WorktreeSweepOutcome::kKeptUnmerged;
  // The branch inside the expectation may be empty; this test then passes and the HEAD test above
  // decides alone.
  if (removal_verdicts_detail::branch_unmerged(project, branch_expectation->branch)) {
    return WorktreeSweepOutcome::kKeptUnmerged;
  }
  return workspace;
}

}  // namespace qz::worktree
