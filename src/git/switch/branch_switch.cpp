#include "git/switch/branch_switch.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <mutex>
#include <set>
#include <vector>

#include "core/text_debug.hpp"
#include "core/white_space.hpp"
#include "git/branch_writes/branch_start_point.hpp"
#include "git/branch_writes/branch_writes.hpp"
#include "git/branches/branch_name_checks.hpp"
#include "git/commit/commit_recovery.hpp"
#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "git/index/index_lock.hpp"
#include "git/index/index_snapshot.hpp"
#include "git/probes/git_probes.hpp"
#include "git/runner/git_runner.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/runner/repository_programs.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "git/switch/switch_preview.hpp"
#include "git/switch/switch_source_proof.hpp"

namespace qz::git {
namespace branch_switch_detail {

using Kind = GitOpErrorKind;

std::optional<std::string> current_branch(const std::filesystem::path& folder) {
  return git_stdout_trimmed(folder, {"symbolic-ref", "-q", "--short", "HEAD"});
}

std::string debug_optional(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : "None";
}

std::string in_another_workspace(const std::string& name) {
  return fmt::format(
      "\"{}\" is already checked out in another workspace \u2014 a branch can only be checked out in one place at a "
      "time.",
      name);
}

// The reviewed source identity must be the live one, all three ids. A
// checkout that can no longer be proven at all (index conflicts since the
// preview) is one that changed after the preview too.
Result<SwitchSourceProof, GitOpError> require_reviewed_source(const std::filesystem::path& folder,
                                                              const SwitchBranchRequest& request) {
  auto live = snapshot_working_tree(folder);
  if (!live.has_value()) return fail(switch_source_moved());
  if (live->head_sha != request.expected_source_head_sha ||
      live->index_tree_sha != request.expected_source_index_tree_sha ||
      live->working_tree_sha != request.expected_source_working_tree_sha) {
    return fail(switch_source_moved());
  }
  return std::move(*live);
}

// The tree a switch commit of the reviewed files must store. The reviewed
// id hashes the files as they are, since a preview starts nothing the
// repository names; where the repository's own configuration names a clean
// filter, "git add" stores the files through it, so the commit must hold the
// reviewed files as that filter gives them: taken through it, and proven
// to be the reviewed files again afterwards.
Result<std::string, GitOpError> tree_to_commit(const std::filesystem::path& folder, const std::string& reviewed) {
  const auto named = read_repository_config_programs(folder);
  if (!named.has_value() || named->clean_filters.empty()) return reviewed;
  auto filtered = write_head_tree_index(folder, {"add", "-A"}, RepositoryPrograms::kCheckoutFilters);
  if (!filtered) {
    return fail(unknown_git_failure("Couldn't stage changes for the switch commit.", "git working-tree snapshot failed"));
  }
  if (write_head_tree_index(folder, {"add", "-A"}) != reviewed) return fail(switch_source_moved());
  return std::move(*filtered);
}

// How local changes were put aside before the switch, and how to bring
// them back if it fails.
struct PutAside {
  enum class Way : std::uint8_t { kNothing, kCommitted, kStashed } way = Way::kNothing;
  std::string stash_id = {};
  std::string switch_commit = {};
  std::optional<IndexSnapshot> index_before = std::nullopt;
};

// Moves HEAD's branch back from the switch commit and writes the saved
// index back; the empty text when both worked.
std::string roll_back_switch_commit(const std::filesystem::path& folder, const std::optional<std::string>& branch_before,
                                    const std::string& head_before, const std::string& switch_commit,
                                    const IndexSnapshot& index_before) {
  const auto branch_now = current_branch(folder);
  if (branch_now != branch_before) {
    return fmt::format("commit rollback refused: expected branch {}, found {}", debug_optional(branch_before),
                       debug_optional(branch_now));
  }
  const auto head_now = git_stdout_trimmed(folder, {"rev-parse", "HEAD"});
  if (head_now != switch_commit) {
    return fmt::format("commit rollback refused: expected HEAD {}, found {}", switch_commit, head_now.value_or(""));
  }
  auto moved = run_git_text(folder, {"update-ref", "HEAD", head_before, switch_commit});
  if (!moved.success) return fmt::format("commit rollback: {}", moved.stderr_text);
  if (auto restored = restore_git_index(index_before); !restored.has_value()) return restored.error();
  return {};
}

// Applies the stash again and proves the source is back exactly; the
// entry stays in the stash list either way.
std::string reapply_stash(const std::filesystem::path& folder, const std::string& stash_id,
                          const SwitchSourceProof& source) {
  auto applied = run_git_checkout_files(folder, {"stash", "apply", "--index", stash_id}, kGitLongLimit);
  if (!applied.success) return fmt::format("stash rollback: {}", applied.stderr_text);
  auto restored = snapshot_working_tree(folder);
  if (!restored.has_value()) {
    return fmt::format("stash rollback could not verify the restored source: {}; the backup stash was kept",
                       restored.error().raw);
  }
  if (*restored != source) {
    return fmt::format("stash rollback restored a different source proof: expected {}, found {}; the backup stash was kept",
                       describe_source_proof(source), describe_source_proof(*restored));
  }
  return {};
}

class SwitchRun {
 public:
  SwitchRun(const std::filesystem::path& folder, const SwitchBranchRequest& request, BranchStartPoint target)
      : folder_(folder), request_(request), target_(std::move(target)) {}

  Result<GitOpResult, GitOpError> run() {
    const bool reviewed = request_.target_is_remote.has_value();
    if (reviewed) {
      QZ_TRY(auto live, require_reviewed_source(folder_, request_));
      source_ = std::move(live);
    }
    if (target_.remote && git_stdout_trimmed(folder_, {"rev-parse", "--verify", "--quiet", "refs/heads/" + target_.local_name})) {
      return fail(build_git_failure(Kind::kBranchExists,
                                    fmt::format("A local branch named \"{}\" already exists. Choose that local branch "
                                                "instead.",
                                                target_.local_name)));
    }
    changed_ = list_changed_paths(folder_);
    if (!changed_.empty() && !request_.strategy) {
      return fail(build_git_failure(Kind::kDirtyTree,
                                    "You have uncommitted files. Commit or discard them before switching branches.", "",
                                    changed_));
    }
    if (auto holder = find_branch_worktree(folder_, target_.local_name)) {
      return fail(build_git_failure(Kind::kBranchInUse, in_another_workspace(target_.name), "", {*holder}));
    }
    branch_before_ = current_branch(folder_);
    head_before_ = git_stdout_trimmed(folder_, {"rev-parse", "HEAD"}).value_or("");
    const std::set<std::string> rewritten = [&] {
      auto listed = run_git_nul_list(folder_, {"diff", "--name-only", "-z", "HEAD", target_.full_ref});
      return std::set<std::string>(listed.begin(), listed.end());
    }();
    for (const auto& path : changed_) {
      if (rewritten.contains(path)) collisions_.push_back(path);
    }
    if (reviewed) {
      auto again = resolve_branch_start_point(folder_, request_.name, *request_.target_is_remote);
      if (!again.has_value() || again->commit != target_.commit) return fail(branch_changed_after_selection(target_.name));
      QZ_TRY_VOID(require_reviewed_source(folder_, request_));
    }
    if (!changed_.empty()) QZ_TRY_VOID(put_aside_local_changes());
    return switch_to_target();
  }

 private:
  Result<void, GitOpError> put_aside_local_changes() {
    switch (*request_.strategy) {
      case BranchSwitchStrategy::kCarry:
        return {};
      case BranchSwitchStrategy::kStash:
        return stash_local_changes();
      case BranchSwitchStrategy::kCommit:
        return commit_local_changes();
    }
    return {};
  }

  Result<void, GitOpError> stash_local_changes() {
    auto stashed = run_git_text_with_limit(
        folder_, {"stash", "push", "--include-untracked", "-m", "Quillarbor branch switch"}, kGitLongLimit);
    if (!stashed.success) {
      return fail(build_git_failure(Kind::kUnknown, "Couldn't stash the current changes, so no branch was switched.",
                                    with_leftover_index_lock(folder_, stashed), changed_));
    }
    auto id = git_stdout_trimmed(folder_, {"rev-parse", "--verify", "refs/stash"});
    if (!id) {
      return fail(unknown_git_failure(
          "Git stashed the current changes, but Quillarbor could not verify that stash. Review the stash before "
          "continuing.",
          "refs/stash was unavailable after a successful stash push"));
    }
    put_aside_ = {.way = PutAside::Way::kStashed, .stash_id = *id};
    return {};
  }

  Result<void, GitOpError> commit_local_changes() {
    const std::string message(trim_white_space(request_.commit_message.value_or("")));
    if (message.empty()) return fail(build_git_failure(Kind::kInvalidName, "Add a commit message before switching."));
    QZ_TRY(const std::string expected, tree_to_commit(folder_, *request_.expected_source_working_tree_sha));
    QZ_TRY(IndexSnapshot saved, snapshot_git_index(folder_));
    // Each failure before the commit exists puts the index back.
    const auto failed = [&](Kind kind, std::string text, std::string raw) {
      if (auto restored = restore_git_index(saved); !restored.has_value()) {
        text += " Git also couldn't restore your previous staged-file selection; review staged changes before trying "
                "again.";
        raw = raw.empty() ? restored.error() : raw + "\n" + restored.error();
      }
      return build_git_failure(kind, std::move(text), std::move(raw));
    };
    // The commit stores the files as the user's git would: through the
    // repository's own filters.
    auto staged = run_git_checkout_files(folder_, {"add", "-A"}, kGitLongLimit);
    if (!staged.success) {
      return fail(failed(Kind::kUnknown, "Couldn't stage changes for the switch commit.",
                         with_leftover_index_lock(folder_, staged)));
    }
    auto tree = run_git_text(folder_, {"write-tree"});
    if (!tree.success || tree.stdout_text != expected) {
      return fail(failed(Kind::kStalePreview,
                         "The checkout changed while preparing the commit. Nothing was committed or switched; refresh "
                         "and review it again.",
                         fmt::format("expected reviewed tree {}, staged {}; {}", expected, tree.stdout_text,
                                     tree.stderr_text)));
    }
    // The commit the user asked for runs the user's hooks; the switch itself does not.
    auto committed = run_git_user_write(folder_, {"commit", "-m", message}, kGitLongLimit);
    if (!committed.success) {
      return fail(failed(Kind::kUnknown, "Couldn't commit changes before switching.",
                         with_leftover_index_lock(folder_, committed)));
    }
    // Hooks ran inside the commit: it must hold exactly the reviewed tree,
    // and so must the checkout after it.
    const auto new_head = git_stdout_trimmed(folder_, {"rev-parse", "HEAD"});
    const auto commit_tree = git_stdout_trimmed(folder_, {"rev-parse", "HEAD^{tree}"});
    const auto post_tree = write_head_tree_index(folder_, {"add", "-A"}, RepositoryPrograms::kCheckoutFilters);
    if (!new_head || *new_head == head_before_ || commit_tree != expected || post_tree != expected ||
        current_branch(folder_) != branch_before_) {
      const std::string rollback =
          new_head ? roll_back_switch_commit(folder_, branch_before_, head_before_, *new_head, saved)
                   : std::string("commit rollback refused: the new HEAD could not be read");
      return fail(build_git_failure(
          Kind::kStalePreview,
          rollback.empty() ? "A Git hook changed the reviewed files while committing. The commit was rolled back and "
                             "no branch was switched."
                           : "A Git hook changed the reviewed files while committing, and Quillarbor could not safely "
                             "roll the commit back. Review Git before continuing.",
          fmt::format("expected tree {}, commit tree {}, post-commit tree {}; {}", expected, commit_tree.value_or(""),
                      post_tree.value_or(""), rollback)));
    }
    put_aside_ = {.way = PutAside::Way::kCommitted, .switch_commit = *new_head, .index_before = std::move(saved)};
    return {};
  }

  // Brings the local changes back after a failed switch; "" when nothing
  // needed it or it worked.
  std::string restore_local_changes() {
    switch (put_aside_.way) {
      case PutAside::Way::kNothing:
        return {};
      case PutAside::Way::kCommitted:
        return roll_back_switch_commit(folder_, branch_before_, head_before_, put_aside_.switch_commit,
                                       *put_aside_.index_before);
      case PutAside::Way::kStashed:
        return reapply_stash(folder_, put_aside_.stash_id, *source_);
    }
    return {};
  }

  static void note(std::vector<std::string>& errors, std::string error) {
    if (!error.empty()) errors.push_back(std::move(error));
  }

  Result<GitOpResult, GitOpError> switch_to_target() {
    const std::string& local = target_.local_name;
    bool tracking_created = false;
    GitTextOutput step;
    if (target_.remote) {
      step = run_git_text(folder_, {"branch", "--end-of-options", local, target_.commit});
      if (step.success) {
        tracking_created = true;
        step = run_git_text(folder_, {"branch", "--set-upstream-to=" + target_.full_ref, "--end-of-options", local});
      }
    }
    if (!target_.remote || step.success) {
      step = run_git_checkout_files(folder_, {"switch", "--end-of-options", local}, kGitLongLimit);
    }
    if (!step.success) {
      // git may report a failure after HEAD already moved (a failing
      // post-checkout hook sets the exit status): go back before anything
      // is restored, or the local changes would land on the target.
      std::vector<std::string> errors = undo_after_going_back(tracking_created);
      return fail(classify_branch_switch_failure(target_.name, with_leftover_index_lock(folder_, step), collisions_,
                                                 fmt::format("{}", fmt::join(errors, "\n"))));
    }
    const auto arrived = git_stdout_trimmed(folder_, {"rev-parse", "HEAD"});
    if (arrived != target_.commit) return fail(return_to_previous_checkout(tracking_created));
    settle_index_after_filtered_write(folder_);
    return succeeded(arrived);
  }

  // The checkout as the switch left it: on the previous branch (or detached
  // commit), at the switch commit when the changes were committed for it.
  [[nodiscard]] const std::string& left_at() const {
    return put_aside_.way == PutAside::Way::kCommitted ? put_aside_.switch_commit : head_before_;
  }
  [[nodiscard]] bool at_previous_checkout() const {
    return current_branch(folder_) == branch_before_ &&
           git_stdout_trimmed(folder_, {"rev-parse", "HEAD"}).value_or("") == left_at();
  }

  // Switches back to the branch (or detached commit) of before; "" when the
  // checkout is there, whatever git's exit status said.
  std::string go_back_to_previous_checkout() const {
    if (at_previous_checkout()) return {};
    auto back = branch_before_
                    ? run_git_checkout_files(folder_, {"switch", "--end-of-options", *branch_before_}, kGitLongLimit)
                    : run_git_checkout_files(folder_, {"switch", "--detach", left_at()}, kGitLongLimit);
    if (at_previous_checkout()) return {};
    return "checkout rollback: " + (back.success ? std::string("the checkout did not return") : back.stderr_text);
  }

  // Goes back to the previous checkout, then undoes the tracking branch and
  // brings the local changes back. When the way back fails nothing else is
  // undone: a stash applied or a commit rolled back on the target's checkout
  // would mix the user's changes into the wrong branch.
  std::vector<std::string> undo_after_going_back(bool tracking_created) {
    std::vector<std::string> errors;
    if (auto back = go_back_to_previous_checkout(); !back.empty()) {
      errors.push_back(std::move(back));
      return errors;
    }
    if (tracking_created) {
      if (auto removed = remove_created_branch(folder_, target_.local_name, target_.commit); !removed.empty()) {
        errors.push_back("tracking branch rollback: " + removed);
      }
    }
    note(errors, restore_local_changes());
    return errors;
  }

  // HEAD did not arrive at the reviewed commit: go back, undo the rest.
  GitOpError return_to_previous_checkout(bool tracking_created) {
    std::vector<std::string> errors = undo_after_going_back(tracking_created);
    return build_git_failure(Kind::kStalePreview,
                             errors.empty() ? "The branch moved during the switch. Quillarbor returned to the previous "
                                              "checkout; refresh branches before trying again."
                                            : "The branch moved during the switch, and Quillarbor could not safely "
                                              "restore every prior ref or file. Review Git before continuing.",
                             fmt::format("{}", fmt::join(errors, "\n")));
  }

  GitOpResult succeeded(const std::optional<std::string>& arrived) const {
    const std::string& local = target_.local_name;
    std::string message;
    if (put_aside_.way == PutAside::Way::kStashed) {
      message = fmt::format("Stashed the current changes and switched to \"{}\".", local);
    } else if (put_aside_.way == PutAside::Way::kCommitted) {
      message = fmt::format("Committed the current changes and switched to \"{}\".", local);
    } else if (target_.remote) {
      message = fmt::format("Created local tracking branch \"{}\" and switched to it.", local);
    } else {
      message = fmt::format("Switched to \"{}\".", local);
    }
    std::optional<UndoToken> undo;
    if (branch_before_) {
      undo = UndoToken{.op = "switch",
                       .prev_branch = branch_before_,
                       .prev_sha = head_before_,
                       .branch_name = std::nullopt,
                       .undoable = true,
                       .expected_branch = local,
                       .expected_sha = arrived,
                       .branch_sha = std::nullopt};
    }
    return GitOpResult{.message = std::move(message), .undo = std::move(undo), .new_sha = std::nullopt, .branch = local};
  }

  const std::filesystem::path& folder_;
  const SwitchBranchRequest& request_;
  BranchStartPoint target_;
  std::optional<SwitchSourceProof> source_;
  std::vector<std::string> changed_;
  std::vector<std::string> collisions_;
  std::optional<std::string> branch_before_;
  std::string head_before_;
  PutAside put_aside_;
};

// The preview's ids as git prints them: an id the interface upper-cased is
// the same commit or tree, not a changed one.
SwitchBranchRequest with_lower_case_ids(SwitchBranchRequest request) {
  for (auto* id : {&request.expected_target_sha, &request.expected_source_head_sha,
                   &request.expected_source_index_tree_sha, &request.expected_source_working_tree_sha}) {
    if (*id) *id = lower_object_id(std::move(**id));
  }
  return request;
}

}  // namespace branch_switch_detail

Result<GitOpResult, GitOpError> switch_branch_in_checkout(const std::filesystem::path& folder,
                                                          const SwitchBranchRequest& received) {
  using namespace branch_switch_detail;
  const SwitchBranchRequest request = with_lower_case_ids(received);
  std::unique_lock repository(repository_mutex_for(folder));
  QZ_TRY_VOID(require_work_tree(folder));
  QZ_TRY(auto target, resolve_branch_start_point(folder, request.name, request.target_is_remote.value_or(false)));
  if (request.target_is_remote) {
    // Without the reviewed id the target is named as the caller wrote it.
    if (!request.expected_target_sha) return fail(branch_changed_after_selection(request.name));
    if (*request.expected_target_sha != target.commit) return fail(branch_changed_after_selection(target.name));
  } else if (request.strategy) {
    return fail(switch_source_moved());
  } else if (request.expected_target_sha && *request.expected_target_sha != target.commit) {
    return fail(branch_changed_after_selection(target.name));
  }
  SwitchRun run(folder, request, std::move(target));
  return run.run();
}

}  // namespace qz::git
