#include "worktree/create/isolated_worktree.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <future>
#include <iterator>
#include <system_error>

#include "core/kill_point/kill_point.hpp"
#include "core/log/log.hpp"
#include "core/runtime/run_beside.hpp"
#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/probes/repository_facts.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/repository_programs.hpp"
#include "git/status/source_inspection.hpp"
#include "git/worktrees/checkout_containment.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/fs/safe_open.hpp"
#include "worktree/create/checkout_containment.hpp"
#include "worktree/create/worktree_rollback.hpp"
#include "worktree/create/worktree_source.hpp"
#include "worktree/disk/disk_space.hpp"
#include "worktree/gc/interrupted_adds.hpp"
#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/removal/unfinished_add.hpp"
#include "worktree/share/share_project_dependencies.hpp"
#include "worktree/storage/leftover_location.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree {
namespace isolated_worktree_detail {

using git::GitOpError;
using git::GitOpErrorKind;
constexpr std::string_view kLogTarget = "quillarbor_lib::commands::git_worktree";

GitOpError op_error(GitOpErrorKind kind, std::string message, std::string raw = {}) {
  return GitOpError{.kind = kind, .message = std::move(message), .raw = std::move(raw)};
}

std::string stale_message(std::string_view sentence) { return fmt::format("{}: {}", kWorktreeSourceStale, sentence); }

struct TrimmedReview {
  std::string head;
  std::string snapshot;
  std::string state;
};

// The valid tuple, nothing when absent, or the failure of step two.
Result<std::optional<TrimmedReview>, GitOpError> check_review(const ReviewedSource& expected, bool required) {
  const bool absent = !expected.head_sha && !expected.source_snapshot_sha && !expected.source_state_sha;
  if (absent) {
    if (!required) return std::optional<TrimmedReview>();
    return fail(op_error(GitOpErrorKind::kDirtyTree,
                         stale_message("Review the current project before creating this isolated workspace."),
                         "A committed source checkout requires the complete HEAD, snapshot, and source-state "
                         "precondition tuple."));
  }
  const auto usable = [](const std::optional<std::string>& v) { return v && !is_blank(*v); };
  if (!usable(expected.head_sha) || !usable(expected.source_snapshot_sha) || !usable(expected.source_state_sha)) {
    return fail(op_error(GitOpErrorKind::kInvalidName,
                         "The isolated-workspace source review is incomplete. Review the project again.",
                         std::string(kWorktreeSourceStale)));
  }
  return std::optional<TrimmedReview>(TrimmedReview{std::string(trim_white_space(*expected.head_sha)),
                                                    std::string(trim_white_space(*expected.source_snapshot_sha)),
                                                    std::string(trim_white_space(*expected.source_state_sha))});
}

bool live_matches(const git::WorktreeSourceChanges& live, const TrimmedReview& review) {
  return live.head_sha == review.head && live.source_snapshot_sha == review.snapshot &&
         live.source_state_sha == review.state;
}

std::string live_source_text(const git::WorktreeSourceChanges& live) {
  return fmt::format("HEAD {}, snapshot {}, source state {}", optional_debug(live.head_sha),
                     optional_debug(live.source_snapshot_sha), optional_debug(live.source_state_sha));
}

Result<void, GitOpError> check_source(const std::filesystem::path& project,
                                      const std::optional<std::string>& start_revision) {
  const std::string shown_revision = start_revision.value_or("HEAD");
  auto check = verify_worktree_source(project, start_revision);
  if (std::holds_alternative<SourceWithoutTree>(check) && start_revision) {
    // A start that has no tree still leaves the add to fail on it, as long as
    // the project itself is committed.
    if (std::holds_alternative<SourceReady>(verify_worktree_source(project, std::nullopt))) return {};
  }
  if (std::holds_alternative<SourceNotAWorkTree>(check)) {
    return fail(op_error(GitOpErrorKind::kNotARepo, "This folder is not a Git repository."));
  }
  if (std::holds_alternative<SourceWithoutTree>(check)) {
    return fail(op_error(GitOpErrorKind::kNoCommits, "Save a first checkpoint before creating an isolated workspace.",
                         fmt::format("Git revision \"{}\" does not resolve to a tree.", shown_revision)));
  }
  if (const auto* missing = std::get_if<SourceFolderMissing>(&check)) {
    return fail(op_error(GitOpErrorKind::kNoCommits,
                         "Save the opened project in a Git commit before creating an isolated workspace.",
                         fmt::format("Git revision \"{}\" does not contain project path \"{}\".", shown_revision,
                                     missing->prefix)));
  }
  if (const auto* failed = std::get_if<SourceCheckFailed>(&check)) {
    return fail(op_error(GitOpErrorKind::kUnknown, "Couldn't verify the opened project for worktree isolation.",
                         failed->message));
  }
  return {};
}

Result<std::string, GitOpError> check_branch_name(const std::filesystem::path& project, const std::string& branch) {
  std::string trimmed(trim_white_space(branch));
  if (trimmed.empty()) return fail(op_error(GitOpErrorKind::kInvalidName, "Give the isolated workspace a branch name."));
  // Whether the branch exists is asked beside the name's check (both only
  // read) and taken only when the name passed.
  auto exists = rt::run_beside([project, trimmed] { return local_branch_exists(project, trimmed); });
  const auto format = git::run_git_text(project, {"check-ref-format", fmt::format("refs/heads/{}", trimmed)});
  if (!format.success) {
    return fail(op_error(GitOpErrorKind::kInvalidName,
                         "That branch name won't work \u2014 avoid spaces and symbols like ~ ^ : ? *.",
                         format.stderr_text));
  }
  if (exists.get()) {
    return fail(op_error(GitOpErrorKind::kBranchExists, fmt::format("A branch called \"{}\" already exists.", trimmed)));
  }
  return trimmed;
}

Result<std::filesystem::path, GitOpError> prepare_location(const std::filesystem::path& project,
                                                           const std::string& branch) {
  const auto root = resolve_worktree_root(project);
  if (!root) {
    return fail(op_error(GitOpErrorKind::kUnknown, "Couldn't prepare the worktree location.",
                         "There is no home folder for isolated workspaces: set HOME or QUILLARBOR_HOME"));
  }
  if (paths_overlap(*root, project)) {
    return fail(op_error(GitOpErrorKind::kUnknown, "The isolated workspace location overlaps the project.",
                         "Choose a dedicated folder in Settings that neither contains nor is inside the project."));
  }
  return session_worktree_path(*root, project, branch);
}

Result<void, GitOpError> create_location_parent(const std::filesystem::path& project,
                                                const std::filesystem::path& worktree_path) {
  const auto root = resolve_worktree_root(project);
  if (root) {
    if (auto ready = prepare_private_worktree_root(*root); !ready) {
      return fail(op_error(GitOpErrorKind::kUnknown, "Couldn't prepare the worktree location.", ready.error()));
    }
  }
  if (auto made = fs::create_private_dirs(worktree_path.parent_path()); !made) {
    return fail(op_error(GitOpErrorKind::kUnknown, "Couldn't prepare the worktree location.",
                         made.error().io.display()));
  }
  return {};
}

std::optional<std::string> checked_out_tree(const std::filesystem::path& worktree_path) {
  return git::git_stdout_trimmed(worktree_path, {"rev-parse", "--verify", "HEAD^{tree}"});
}

// Whether `inner` lies in `outer` or is it, symbolic links resolved as far
// as the folders exist.
bool lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  std::error_code error;
  const auto a = std::filesystem::weakly_canonical(inner, error);
  if (error) return true;
  const auto b = std::filesystem::weakly_canonical(outer, error);
  if (error) return true;
  auto [left, right] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return right == b.end() || (std::next(right) == b.end() && right->empty());
}

// What a session's worktree reads beside the steps after the add: the
// project's ignored-files listing (started with the add when the worktree
// lies outside the project, so that the add changes nothing it reads) and
// the new worktree's tree (started when the add succeeded; it asks another
// folder than the steps after the add, and none of them changes it).
struct ReadsBeside {
  std::future<IgnoredListing> ignored_listing;
  std::future<std::optional<std::string>> tree;
};

// The dependencies shared and the entry made. For a session the containment
// answer and the ignored-files listing are kept for the session's start.
CreatedSessionWorktree finished_worktree(const std::filesystem::path& project,
                                         const std::filesystem::path& worktree_path, const std::string& branch,
                                         bool for_session, ReadsBeside& beside) {
  CreatedSessionWorktree made;
  auto contained = git::check_isolated_checkout_containment(project, worktree_path);
  if (auto workspace = session_workspace_from(project, worktree_path, contained)) {
    made.ignored_listing =
        beside.ignored_listing.valid() ? beside.ignored_listing.get() : read_ignored_listing(project);
    share_project_dependencies(project, *workspace, made.ignored_listing);
  } else {
    QZ_LOG_WARN(kLogTarget, "[worktree-deps] could not resolve nested dependency workspace: {}", workspace.error());
  }
  if (contained) made.contained_workspace = std::move(*contained);
  made.entry = git::WorktreeListEntry{.path = worktree_path.string(),
                                      .branch = branch,
                                      .head = git::folder_head(worktree_path),
                                      .is_main = false,
                                      .locked = false,
                                      .managed = git::is_within_managed_worktree_roots(worktree_path)};
  if (for_session) made.base_tree = beside.tree.valid() ? beside.tree.get() : checked_out_tree(worktree_path);
  return made;
}

Result<CreatedSessionWorktree, GitOpError> create_worktree(const ReviewedWorktreeRequest& request, bool reviewed,
                                                           bool for_session) {
  const auto& project = request.project;
  // The project's facts (work tree, prefix, HEAD) are read once for the
  // source check, the start commit and the checks after the add: making a
  // linked worktree changes none of them. The new checkout's own facts are
  // first read after the add.
  git::RepositoryFactsScope project_facts;
  // `worktree prune` only drops the registrations of worktrees whose folders
  // are gone, and its outcome is ignored. The checks before it read nothing
  // it changes (the project's facts, its trees, the branch's name and ref),
  // so it runs beside them and is waited for in its turn, before the location
  // is checked: the add then waits for no git run of its own.
  auto pruned = rt::run_beside([project] { (void)git::run_git_text(project, {"worktree", "prune"}); });
  // The branch name's checks read nothing the source check reads or
  // changes: they run beside it, and their answer is taken in its turn.
  auto name_checked = rt::run_beside([project, name = request.branch] { return check_branch_name(project, name); });
  QZ_TRY_VOID(check_source(project, request.start_revision));
  std::optional<TrimmedReview> review;
  if (reviewed) {
    QZ_TRY(auto checked, check_review(request.expected, request.require_review));
    review = std::move(checked);
  }
  QZ_TRY(const std::string branch, name_checked.get());
  QZ_TRY(const auto worktree_path, prepare_location(project, branch));
  const std::string shown_path = worktree_path.string();
  if (reviewed) {
    if (auto admitted = admit_session_disk_space(request.admission_path, "worktree"); !admitted) {
      return fail(op_error(GitOpErrorKind::kUnknown, admitted.error()));
    }
  }
  QZ_TRY_VOID(create_location_parent(project, worktree_path));
  pruned.get();
  QZ_TRY_VOID(ensure_worktree_location_free(worktree_path));

  if (review) {
    auto live = git::inspect_worktree_source_changes(project);
    if (!live) {
      return fail(op_error(GitOpErrorKind::kDirtyTree,
                           stale_message("The project changed while the isolated workspace was being prepared. Review "
                                         "the current files and try again."),
                           live.error()));
    }
    if (!live_matches(*live, *review)) {
      return fail(op_error(
          GitOpErrorKind::kDirtyTree,
          stale_message("The project changed after you reviewed it. Review the current files before creating the "
                        "isolated workspace."),
          fmt::format("expected HEAD {}, snapshot {}, and source state {}; found HEAD {}, snapshot {}, and source "
                      "state {}",
                      review->head, review->snapshot, review->state, optional_debug(live->head_sha),
                      optional_debug(live->source_snapshot_sha), optional_debug(live->source_state_sha))));
    }
  }

  // The start is resolved to a commit id and handed to git as that id, so a
  // revision text can never be read as an option of `worktree add`.
  std::optional<std::string> start = request.start_revision;
  if (!start && review) start = review->head;
  std::optional<std::string> start_commit;
  if (auto facts = start ? std::nullopt : git::scoped_repository_facts(project)) {
    start_commit = facts->head;  // HEAD as the source check read it
  } else {
    start_commit = resolve_revision_commit(project, start.value_or("HEAD"));
  }

  const bool runs_add = !start || start_commit;
  // Noted while git runs the add: a kill then leaves a checkout that may be
  // on no branch yet, which the next start finds through the note alone.
  std::optional<std::filesystem::path> add_note;
  if (runs_add) {
    auto noted = note_worktree_add(
        {.project = project.string(), .checkout = shown_path, .branch = branch, .start_commit = start_commit});
    if (!noted.has_value()) {
      return fail(op_error(GitOpErrorKind::kUnknown, "Couldn't create the isolated workspace.", noted.error()));
    }
    add_note = std::move(*noted);
  }

  ReadsBeside beside;
  if (for_session && !lies_within(worktree_path, project)) {
    beside.ignored_listing = rt::run_beside([project] { return read_ignored_listing(project); });
  }
  git::GitTextOutput added;
  if (!runs_add) {
    added.stderr_text = fmt::format("Git revision {} does not resolve to a commit.", debug_quote(*start));
  } else {
    // The add keeps git's own lock of an add in progress until the proof is
    // published: a kill before that leaves an unfinished add, which the
    // next start finishes or undoes, and never an unlocked checkout
    // without a proof, which every automatic removal keeps for good.
    git::GitArgs args = {"worktree", "add", "--lock", "--reason", std::string(kUnfinishedAddLockReason)};
    args.insert(args.end(), {"-b", branch, shown_path});
    if (start) args.push_back(*start_commit);
    // The files as the user's git would write them: through the
    // repository's own filters.
    added = git::run_git_checkout_files(project, args, git::kGitLongLimit);
  }
  if (!added.success) {
    QZ_LOG_ERROR(kLogTarget, "[worktree] `git worktree add -b {}` failed at {}: {}", branch, shown_path,
                 added.stderr_text);
    std::optional<std::string> admission;
    if (reviewed) {
      if (auto admitted = admit_session_disk_space(request.admission_path, "worktree"); !admitted) {
        admission = admitted.error();
      }
    }
    const auto low_disk = low_disk_error_after_failed_add(admission, added.stderr_text, worktree_path);
    const bool complete =
        rollback_failed_worktree_add(project, worktree_path, branch, RollbackMode::kFreshBranch, start_commit);
    clear_worktree_add_note(add_note);
    return fail(op_error(GitOpErrorKind::kUnknown,
                         rollback_outcome_message("Couldn't create the isolated workspace.", low_disk, complete,
                                                  worktree_path, branch, "create"),
                         added.stderr_text));
  }
  // From here the checkout is on its branch, where a killed start's record
  // finds it (gc/killed_start_worktree.hpp), and keeps git's lock of an add
  // in progress until its proof is published.
  clear_worktree_add_note(add_note);

  core::kill_point("worktree_create.added");
  // The new checkout reads the repository's configuration the project's
  // runs already read: what it names to run is kept for the checkout too.
  git::share_repository_programs_with_new_worktree(project, worktree_path);
  // A session's start settles the index itself, once the lock is released.
  if (!for_session) git::settle_index_after_filtered_write(worktree_path);
  if (for_session) beside.tree = rt::run_beside([worktree_path] { return checked_out_tree(worktree_path); });
  // The proof, the workspace check and the entry ask the new checkout and
  // the project the same git questions: one read of each answers them.
  git::RepositoryFactsScope facts;
  git::prefetch_checkout_and_project_facts(project, worktree_path);
  auto proof = publish_cleanup_proof(worktree_path);
  if (proof) {
    // Git's unlock only drops the lock file; a failure leaves the checkout
    // locked, which no session can work with.
    const auto unlocked = git::run_git_text(project, {"worktree", "unlock", shown_path});
    if (!unlocked.success) proof = fail(fmt::format("Couldn't unlock {}: {}", shown_path, unlocked.stderr_text));
  }
  if (!proof) {
    const bool complete =
        rollback_failed_worktree_add(project, worktree_path, branch, RollbackMode::kFreshBranch, start_commit);
    return fail(op_error(GitOpErrorKind::kUnknown,
                         rollback_outcome_message("Couldn't publish the isolated workspace cleanup-safety proof.",
                                                  std::nullopt, complete, worktree_path, branch, "cleanupProof"),
                         proof.error()));
  }

  if (review) {
    const auto created_head = git::git_stdout_trimmed(worktree_path, {"rev-parse", "HEAD"});
    auto live = git::inspect_worktree_source_changes(project);
    const bool stale = created_head != review->head || !live || !live_matches(*live, *review);
    if (stale) {
      const std::string live_text = live ? live_source_text(*live) : live.error();
      const bool complete =
          rollback_failed_worktree_add(project, worktree_path, branch, RollbackMode::kFreshBranch, start_commit);
      if (!complete) {
        return fail(op_error(GitOpErrorKind::kUnknown,
                             rollback_outcome_message("Couldn't roll back the stale isolated workspace.", std::nullopt,
                                                      false, worktree_path, branch, "sourceRevalidation"),
                             live_text));
      }
      return fail(op_error(
          GitOpErrorKind::kDirtyTree,
          stale_message("The project changed while the isolated workspace was being created. Review the current "
                        "files and try again."),
          fmt::format("expected created/source HEAD {}, snapshot {}, and source state {}; created HEAD {}; live "
                      "source {}",
                      review->head, review->snapshot, review->state, optional_debug(created_head), live_text)));
    }
  }
  return finished_worktree(project, worktree_path, branch, for_session, beside);
}

}  // namespace isolated_worktree_detail

std::string optional_debug(const std::optional<std::string>& value) { return debug_optional(value); }

Result<git::WorktreeListEntry, git::GitOpError> create_reviewed_isolated_worktree(
    const ReviewedWorktreeRequest& request) {
  QZ_TRY(auto made, isolated_worktree_detail::create_worktree(request, true, false));
  return std::move(made.entry);
}

Result<CreatedSessionWorktree, git::GitOpError> create_session_isolated_worktree(
    const ReviewedWorktreeRequest& request) {
  return isolated_worktree_detail::create_worktree(request, true, true);
}

Result<git::WorktreeListEntry, git::GitOpError> create_isolated_worktree(
    const std::filesystem::path& project, const std::string& branch,
    const std::optional<std::string>& start_revision) {
  const ReviewedWorktreeRequest request{.project = project, .branch = branch, .start_revision = start_revision};
  QZ_TRY(auto made, isolated_worktree_detail::create_worktree(request, false, false));
  return std::move(made.entry);
}

}  // namespace qz::worktree
