#include "git/checkpoint/reviewed_checkpoint.hpp"

#include <fmt/format.h>

#include <future>

#include "core/runtime/run_beside.hpp"
#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/changes/index_identity_cache.hpp"
#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/checkpoint/checkout_facts.hpp"
#include "git/guards/write_guards.hpp"
#include "git/probes/git_probes.hpp"
#include "git/probes/merge_state_checks.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"

namespace qz::git {
namespace reviewed_checkpoint_detail {

using Kind = GitOpErrorKind;

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

std::optional<std::string> worktree_tree(const std::filesystem::path& folder) {
  // As the commit stores it: a filtered file in its clean form.
  auto tree = write_head_tree_index(folder, {"add", "-A"}, RepositoryPrograms::kCheckoutFilters);
  if (tree) *tree = lower_object_id(*tree);
  return tree;
}

std::optional<std::string> index_tree(const std::filesystem::path& folder) {
  auto tree = git_stdout_trimmed(folder, {"write-tree"});
  if (tree) *tree = lower_object_id(*tree);
  return tree;
}

// HEAD, branch, merge state and both trees from one status run; nothing
// outside a work tree or when the status cannot run (the probes then read
// them one by one).
std::optional<CheckoutFacts> read_facts(const std::filesystem::path& folder, bool with_trees = true) {
  const auto layout = discover_work_tree(folder);
  if (!layout) return std::nullopt;
  auto facts = read_checkout_facts(*layout, folder, with_trees);
  if (!facts.has_value()) return std::nullopt;
  return std::move(*facts);
}

GitOpResult checkpoint_result(const std::string& message, const std::string& branch, const std::string& parent,
                              const std::string& commit) {
  return GitOpResult{.message = message,
                     .undo = UndoToken{.op = "commit",
                                       .prev_branch = branch,
                                       .prev_sha = parent,
                                       .branch_name = std::nullopt,
                                       .undoable = true,
                                       .expected_branch = branch,
                                       .expected_sha = commit,
                                       .branch_sha = std::nullopt},
                     .new_sha = commit,
                     .branch = branch};
}

// HEAD already moved: accept it only when it is exactly the commit this
// request would have made (its answer was lost), proven under the lock. The
// index is brought to that commit when it still is the reviewed index (the
// answer was lost before the index followed the commit); any other change
// made since is kept and refused.
Result<GitOpResult, GitOpError> recover_reviewed_commit_response(const ReviewedCheckpointRequest& request,
                                                                 const std::string& live, const std::string& message) {
  const auto& folder = request.worktree;
  const std::string& files = request.expected_worktree_tree;
  auto parents = git_stdout_trimmed(folder, {"rev-list", "--parents", "-n", "1", live});
  auto tree = git_stdout_trimmed(folder, {"rev-parse", live + "^{tree}"});
  auto body = run_git_raw(folder, {"show", "-s", "--format=%B", live});
  const std::string expected_parents = live + " " + request.expected_head;
  const bool same = parents && lower_object_id(*parents) == expected_parents && tree &&
                    lower_object_id(*tree) == files && body && trim_white_space(*body) == message;
  if (!same) {
    return fail(build_git_failure(
        Kind::kBranchMismatch,
        "The source branch changed to a different commit after review. Regenerate the integration checkpoint.",
        fmt::format("live={}, parents={}, tree={}, message={}", live, debug_optional(parents), debug_optional(tree),
                    debug_optional(body ? std::optional<std::string>(std::string(trim_white_space(*body))) : std::nullopt))));
  }
  QZ_TRY(auto markers, check_no_conflict_markers(folder, request.expected_head, files));
  if (!markers.empty()) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The reviewed commit contains conflict markers. The base branch was not changed.",
                                  "recovered checkpoint commit contains leftover conflict markers", std::move(markers)));
  }
  QZ_TRY(auto lock, acquire_checkout_identity_lock(folder));
  QZ_TRY_VOID(require_attached_session_branch(folder, request.branch));
  QZ_TRY(auto head, resolve_head_commit(folder));
  if (head != live) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The source branch moved while its reviewed commit response was being recovered.",
                                  fmt::format("expected HEAD {}, found {}", live, head)));
  }
  if (auto live_files = worktree_tree(folder); live_files != files) {
    return fail(build_git_failure(Kind::kDirtyTree,
                                  "The reviewed commit exists, but source files changed before its response was "
                                  "recovered. Those changes were preserved.",
                                  fmt::format("expected tree {}, found {}", files, debug_optional(live_files))));
  }
  const auto staged = index_tree(folder);
  if (staged != files) {
    if (staged != request.expected_index_tree) {
      return fail(build_git_failure(Kind::kDirtyTree,
                                    "The reviewed commit exists, but staged source changes moved before its response "
                                    "was recovered. They were preserved.",
                                    fmt::format("expected index tree {} or {}, found {}", files,
                                                request.expected_index_tree, debug_optional(staged))));
    }
    auto sync = run_git_text(folder, {"read-tree", "--reset", files});
    if (!sync.success) {
      return fail(unknown_git_failure(
          "The reviewed commit exists, but its exact index could not be recovered. No merge or cleanup should run.",
          sync.stderr_text));
    }
  }
  auto settled_head = resolve_head_commit(folder);
  auto head_tree = git_stdout_trimmed(folder, {"rev-parse", "HEAD^{tree}"});
  if (head_tree) *head_tree = lower_object_id(*head_tree);
  const auto settled_index = index_tree(folder);
  const auto settled_files = worktree_tree(folder);
  if (!settled_head.has_value() || *settled_head != live || head_tree != files || settled_index != files ||
      settled_files != files) {
    const std::string shown_head = settled_head.has_value() ? *settled_head : settled_head.error().raw;
    return fail(unknown_git_failure(
        "The reviewed commit response could not prove a settled source checkout. No merge or cleanup should run.",
        fmt::format("HEAD={}, tree={}, index={}, worktree={}", shown_head, debug_optional(head_tree),
                    debug_optional(settled_index), debug_optional(settled_files))));
  }
  QZ_TRY_VOID(release_checkout_identity_lock(std::move(lock)));
  return checkpoint_result(fmt::format("Reviewed source commit on \"{}\" was recovered. Nothing was merged.",
                                       request.branch),
                           request.branch, request.expected_head, live);
}

// The checks before the commit object is made, for callers that did not
// read the state themselves just now. A value: HEAD already is exactly the
// commit this request would make (its answer was lost), recovered.
Result<std::optional<GitOpResult>, GitOpError> recheck_before_commit(const ReviewedCheckpointRequest& normalized) {
  const auto& folder = normalized.worktree;
  const std::string& parent = normalized.expected_head;
  const std::string& index = normalized.expected_index_tree;
  const std::string& files = normalized.expected_worktree_tree;
  auto head = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (!head) {
    return fail(build_git_failure(Kind::kBranchMismatch, "The source branch no longer has the reviewed parent commit.",
                                  fmt::format("expected HEAD {}, found no commit", parent)));
  }
  if (lower_object_id(*head) != parent) return recover_reviewed_commit_response(normalized, lower_object_id(*head), normalized.message);
  if (auto live = worktree_tree(folder); live != files) {
    return fail(build_git_failure(
        Kind::kDirtyTree, "The source files changed after the handover was generated. Regenerate it before continuing.",
        fmt::format("expected tree {}, found {}", files, debug_optional(live))));
  }
  if (auto live = index_tree(folder); live != index) {
    return fail(build_git_failure(
        Kind::kDirtyTree,
        "The staged source changes moved after the handover was generated. Regenerate it before continuing.",
        fmt::format("expected index tree {}, found {}", index, debug_optional(live))));
  }
  QZ_TRY(auto markers, check_no_conflict_markers(folder, parent, files));
  if (!markers.empty()) {
    return fail(build_git_failure(Kind::kMergeConflict,
                                  "The reviewed checkpoint still contains conflict markers. Repair it before continuing.",
                                  "reviewed handover tree contains leftover conflict markers", std::move(markers)));
  }

  return std::nullopt;
}

}  // namespace reviewed_checkpoint_detail

Result<void, GitOpError> require_attached_session_branch(const std::filesystem::path& folder,
                                                         const std::string& branch) {
  auto current = git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
  if (!current) {
    return fail(build_git_failure(GitOpErrorKind::kDetachedHead,
                                  "This workspace is detached from its session branch. Reattach it before saving the "
                                  "handover.",
                                  fmt::format("expected branch {}, found detached HEAD", debug_quote(branch))));
  }
  if (*current == branch) return {};
  return fail(build_git_failure(
      GitOpErrorKind::kBranchMismatch,
      fmt::format("This workspace moved from \"{}\" to \"{}\". Review it before saving the handover.", branch, *current),
      fmt::format("expected branch {}, found {}", debug_quote(branch), debug_quote(*current))));
}

namespace reviewed_checkpoint_detail {

// The commit object C of the reviewed tree on the reviewed parent.
Result<std::string, GitOpError> make_checkpoint_commit(const std::filesystem::path& folder, const std::string& files,
                                                       const std::string& parent, const std::string& message) {
  // commit-tree refuses the end-of-options marker: every value it gets is
  // an id verified above or the message after -m.
  auto made = run_git_text(folder, {"commit-tree", files, "-p", parent, "-m", message});
  if (!made.success || made.stdout_text.empty()) {
    return fail(unknown_git_failure("Couldn't create the reviewed source checkpoint.", made.stderr_text));
  }
  return lower_object_id(made.stdout_text);
}

// HEAD, both trees and the refusals of the re-check under the lock, from
// the status read beside the making of the commit (or, when that could not
// run, from the probes one by one).
Result<void, GitOpError> prove_boundary(const std::filesystem::path& folder, std::optional<CheckoutFacts> facts,
                                        const std::string& branch, const std::string& parent,
                                        const std::string& files, const std::string& index) {
  std::string locked_head;
  std::optional<std::string> locked_files;
  std::optional<std::string> locked_index;
  if (facts) {
    QZ_TRY(locked_head, require_checkpoint_state(folder, *facts, branch));
    locked_files = std::move(facts->worktree_tree);
    locked_index = std::move(facts->index_tree);
  } else {
    QZ_TRY_VOID(require_attached_session_branch(folder, branch));
    QZ_TRY_VOID(ensure_no_merge_in_progress(folder));
    QZ_TRY(locked_head, resolve_head_commit(folder));
    locked_files = worktree_tree(folder);
    locked_index = index_tree(folder);
  }
  if (locked_head != parent || locked_files != files || locked_index != index) {
    return fail(build_git_failure(
        Kind::kDirtyTree, "The reviewed source changed at the final commit boundary. Nothing was committed or merged.",
        fmt::format("HEAD={}, worktree={}, index={}", locked_head, debug_optional(locked_files),
                    debug_optional(locked_index))));
  }
  return {};
}

// The caller's check, whose answer is taken once.
class CallerCheck {
 public:
  explicit CallerCheck(const std::function<Result<void, GitOpError>()>& check) : check_(check) {}
  Result<void, GitOpError> take() {
    if (!answer_) answer_ = check_ ? check_() : Result<void, GitOpError>();
    return *answer_;
  }

 private:
  const std::function<Result<void, GitOpError>()>& check_;
  std::optional<Result<void, GitOpError>> answer_;
};

Result<GitOpResult, GitOpError> write_checkpoint(const ReviewedCheckpointRequest& request, CallerCheck& caller_check) {
  const auto& folder = request.worktree;
  const bool fresh = request.freshly_read;
  if (!fresh) QZ_TRY_VOID(require_work_tree(folder));
  const std::string branch(trim_white_space(request.branch));
  if (branch.empty()) return fail(build_git_failure(Kind::kInvalidName, "The reviewed source branch is required."));
  if (!fresh) {
    QZ_TRY_VOID(require_attached_session_branch(folder, branch));
    QZ_TRY_VOID(ensure_no_merge_in_progress(folder));
  }
  // Ids git printed a moment ago need no second look-up.
  const auto exact = [&](std::string_view name, const std::string& text, std::string_view kind) {
    return fresh ? normalize_object_id(name, text) : verify_exact_object(folder, name, text, kind);
  };
  QZ_TRY(auto parent, exact("expected source HEAD", request.expected_head, "commit"));
  QZ_TRY(auto index, exact("expected source index tree", request.expected_index_tree, "tree"));
  QZ_TRY(auto files, exact("expected source worktree", request.expected_worktree_tree, "tree"));
  const std::string message(trim_white_space(request.message));
  if (message.empty()) return fail(build_git_failure(Kind::kInvalidName, "The reviewed commit message is required."));
  const ReviewedCheckpointRequest normalized{folder, branch, parent, index, files, message, fresh};
  if (!fresh) {
    QZ_TRY(auto recovered, recheck_before_commit(normalized));
    if (recovered) return std::move(*recovered);
  }

  std::string commit;
  {
    // The lock first, so that the re-check's status runs while the commit
    // object is made. The refusals keep their order: the caller's check,
    // then the commit object, then the lock, then the re-check. The read
    // beside is declared after the lock, so it ends before the lock does.
    auto lock = acquire_checkout_identity_lock(folder);
    std::future<std::optional<CheckoutFacts>> boundary;
    if (lock.has_value()) boundary = rt::run_beside([&folder] { return read_facts(folder); });
    QZ_TRY_VOID(caller_check.take());
    QZ_TRY(commit, make_checkpoint_commit(folder, files, parent, message));
    if (!lock.has_value()) return fail(std::move(lock.error()));
    QZ_TRY_VOID(prove_boundary(folder, boundary.get(), branch, parent, files, index));
  }
  const std::string ref = "refs/heads/" + branch;
  auto moved = run_git_text(folder, {"update-ref", ref, commit, parent});
  if (!moved.success) {
    return fail(build_git_failure(Kind::kBranchMismatch,
                                  "The source branch moved while its reviewed checkpoint was being saved. Regenerate "
                                  "the handover.",
                                  moved.stderr_text));
  }

  std::string sync_text;
  Result<std::string, GitOpError> proof_head = std::string();
  std::optional<std::string> head_tree;
  std::optional<std::string> proof_index;
  std::optional<std::string> proof_files;
  {
    QZ_TRY(auto lock, acquire_checkout_identity_lock(folder));
    // "--reset" keeps the stat data of the entries whose content the tree
    // leaves as it was: the index is the tree all the same, but the next
    // status need not hash every file of the checkout again. (Unlike "-m"
    // it does not refuse entries whose files differ from the index.)
    auto sync = run_git_text(folder, {"read-tree", "--reset", files});
    sync_text = sync.success ? "ok" : sync.stderr_text;
    // HEAD at the new commit and nothing listed: HEAD's tree is the tree
    // the commit was made of, and index and working tree are that tree.
    auto facts = read_facts(folder, false);
    if (facts && facts->head == commit && facts->changes.empty()) {
      proof_head = commit;
      head_tree = files;
      proof_index = files;
      proof_files = files;
      // The next read of this index needs no git run for its tree.
      if (facts->index_mark) {
        if (const auto layout = discover_work_tree(folder)) {
          keep_index_identity(layout->index_file, *facts->index_mark, files);
        }
      }
    } else {
      if (facts) facts = read_facts(folder, true);
      proof_head = facts && facts->head ? Result<std::string, GitOpError>(*facts->head) : resolve_head_commit(folder);
      head_tree = git_stdout_trimmed(folder, {"rev-parse", "HEAD^{tree}"});
      if (head_tree) *head_tree = lower_object_id(*head_tree);
      proof_index = facts ? facts->index_tree : index_tree(folder);
      proof_files = facts ? facts->worktree_tree : worktree_tree(folder);
    }
    if (sync.success && proof_head.has_value() && *proof_head == commit && head_tree == files &&
        proof_index == files && proof_files == files) {
      QZ_TRY_VOID(release_checkout_identity_lock(std::move(lock)));
      return checkpoint_result(fmt::format("Reviewed source committed on \"{}\". Nothing was merged.", branch), branch,
                               parent, commit);
    }
  }

  auto back = run_git_text(folder, {"update-ref", ref, parent, commit});
  const std::string rollback = back.success ? "ok" : back.stderr_text;
  std::string restore;
  std::optional<CheckoutIdentityLock> relock;
  if (back.success) {
    auto lock = acquire_checkout_identity_lock(folder);
    if (!lock.has_value()) {
      restore = fmt::format("couldn't relock checkout for index recovery: {} ({})", lock.error().message,
                            lock.error().raw);
    } else {
      relock.emplace(std::move(*lock));
      auto still = resolve_head_commit(folder);
      if (require_attached_session_branch(folder, branch).has_value() && still.has_value() && *still == parent) {
        auto reset = run_git_text(folder, {"read-tree", index});
        restore = reset.success ? "ok" : reset.stderr_text;
      } else {
        restore = "checkout identity changed; original index was not restored";
      }
    }
  } else {
    restore = fmt::format("couldn't relock checkout for index recovery: {} ({})",
                          "The source ref rollback failed; the index was not rewritten again.", back.stderr_text);
  }
  const bool restored = rollback == "ok" && restore == "ok";
  const std::string shown_head =
      proof_head.has_value() ? fmt::format("Ok(\"{}\")", *proof_head) : fmt::format("Err({})", proof_head.error().raw);
  return fail(unknown_git_failure(
      restored ? "The reviewed commit did not pass its final checkout proof, so the source ref and reviewed index were "
                 "restored. Nothing was merged."
               : "The reviewed commit did not pass its final checkout proof and could not be fully restored. Nothing "
                 "was merged.",
      fmt::format("sync={}; HEAD={}, tree={}, index={}, worktree={}; rollback={}; restore index={}", sync_text, shown_head,
                  debug_optional(head_tree), debug_optional(proof_index), debug_optional(proof_files), rollback,
                  restore)));
}

}  // namespace reviewed_checkpoint_detail

Result<GitOpResult, GitOpError> save_reviewed_source_checkpoint(const ReviewedCheckpointRequest& request) {
  reviewed_checkpoint_detail::CallerCheck caller_check(request.caller_check);
  auto result = reviewed_checkpoint_detail::write_checkpoint(request, caller_check);
  // A refusal this write found before it took the caller's answer yields
  // to the caller's, which came first in order.
  QZ_TRY_VOID(caller_check.take());
  return result;
}

}  // namespace qz::git
