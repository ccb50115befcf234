/*
 * Proves claims of a receipt by asking git for the live state and comparing it with the recorded
 * ids. Small helpers turn a ref into a commit id, test ancestry and probe a branch, keeping "no"
 * apart from "git could not answer"; the proofs combine them and word the refusals. The live base
 * head returned by the exact integration proof has the form the merge commit proof takes as its
 * argument. Nothing is locked or remembered between calls, so an answer describes only the moment
 * git was asked.
 */
#include "merge_integration/git_proofs.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "git/runner/git_wrappers.hpp"
#include "merge_integration/path_identity.hpp"
#include "worktree/registry/worktree_registry.hpp"

namespace qz::merge_integration {
namespace {

// The full ref pins the name to a local branch: "main" becomes "refs/heads/main", so a tag called
// main cannot be resolved in its place.
std::string branch_ref(const std::string& branch) { return "refs/heads/" + branch; }

std::string git_detail(const git::GitTextOutput& output) {
  // Commands run with --quiet may fail without any text, so the exit code is the next best reason;
  // without one, the process gave no result at all.
  if (!output.stderr_text.empty()) return output.stderr_text;
  if (output.exit_code.has_value()) return fmt::format("exit code {}", *output.exit_code);
  return "git did not finish";
}

// The commit a revision names, or why it does not name one.
Result<std::string, std::string> resolve_commit(const std::string& folder, const std::string& revision) {
  // The "^{commit}" suffix peels an annotated tag to its commit and makes a tree or blob fail, so
  // a successful answer is a commit id.
  const auto output =
      git::run_git_text(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{commit}"});
  if (!output.success || output.stdout_text.empty()) return fail(git_detail(output));
  return output.stdout_text;
}

// Whether `ancestor` is an ancestor of (or equal to) `descendant`.
Result<bool, std::string> is_ancestor(const std::string& folder, const std::string& ancestor,
                                      const std::string& descendant) {
  const auto output = git::run_git_text(folder, {"merge-base", "--is-ancestor", ancestor, descendant});
  // Git answers through the exit code: 0 is yes, 1 is no. Another code, or none, is an error and
  // must not be read as "not an ancestor".
  if (output.exit_code == 0) return true;
  if (output.exit_code == 1) return false;
  return fail(git_detail(output));
}

Result<bool, std::string> branch_exists(const std::string& folder, const std::string& branch) {
  const auto output = git::run_git_text(folder, {"rev-parse", "--verify", "--quiet", "--end-of-options",
                                                 branch_ref(branch) + "^{commit}"});
  if (output.success) return true;
  // With --verify --quiet a missing ref ends in exit code 1, so that is taken as absence and other
  // failures are reported.
  if (output.exit_code == 1) return false;
  return fail(git_detail(output));
}

}  // namespace

Result<ExactIntegrationProof, std::string> prove_exact_source_integration(const storage::MergeIntegrationRun& run) {
  if (!run.integrated_source_tip.has_value()) {
    return fail(std::string("The receipt has no exact integrated source tip to verify."));
  }
  auto proof_failed = [](std::string_view what, const std::string& detail) {
    return fmt::format("The exact source/base integration proof failed: {} ({})", what, detail);
  };
  auto base_head = resolve_commit(run.project_path, branch_ref(run.base_branch));
  if (!base_head.has_value()) {
    return fail(proof_failed(fmt::format("couldn't resolve base branch {}", run.base_branch), base_head.error()));
  }
  auto tip = resolve_commit(run.project_path, *run.integrated_source_tip);
  // Comparing the answer with the recorded text admits only a full commit id. An abbreviation, a
  // branch name or an annotated tag's id may resolve, but to a different string, and is refused.
  if (!tip.has_value() || *tip != *run.integrated_source_tip) {
    return fail(proof_failed("the integrated source tip is not an exact commit",
                             tip.has_value() ? *tip : tip.error()));
  }
  // The base head is resolved once and reused, so the id returned below is the very one the
  // ancestry was tested against.
  auto contained = is_ancestor(run.project_path, *tip, *base_head);
  if (!contained.has_value()) return fail(proof_failed("couldn't test the base ancestry", contained.error()));
  if (!*contained) {
    return fail(std::string(
        "The live Git state does not prove the receipt's exact source commit in the expected base branch."));
  }
  // A deleted source branch does not fail the proof; its absence is only reported to the caller.
  auto source_exists = branch_exists(run.project_path, run.source_branch);
  if (!source_exists.has_value()) {
    return fail(proof_failed(fmt::format("couldn't probe source branch {}", run.source_branch), source_exists.error()));
  }
  return ExactIntegrationProof{.source_ref_exists = *source_exists, .live_base_head = std::move(*base_head)};
}

// The result is inverted compared with the other proofs: a text is the refusal and nullopt means
// proven. Success establishes the chain source tip, merge commit, base head, each contained in the
// next.
std::optional<std::string> prove_proposed_merge_commit(const storage::MergeIntegrationRun& run,
                                                       const std::string& live_base_head) {
  if (!run.merge_sha.has_value()) return "The proposed merge receipt has no exact merge commit.";
  auto commit = resolve_commit(run.project_path, *run.merge_sha);
  if (!commit.has_value()) {
    return fmt::format("The proposed merge SHA is not the exact commit object it claims to be: {}", commit.error());
  }
  if (*commit != *run.merge_sha) {
    return fmt::format("The proposed merge SHA is not the exact commit object it claims to be: it resolves to {}",
                       *commit);
  }
  auto in_base = is_ancestor(run.project_path, *commit, live_base_head);
  // A git failure and a plain "no" give the same refusal here, so the text does not tell which
  // happened.
  if (!in_base.has_value() || !*in_base) return "merge commit is not an ancestor of the live base head";
  if (!run.integrated_source_tip.has_value()) return "integrated source tip is not an ancestor of the proposed merge commit";
  auto has_tip = is_ancestor(run.project_path, *run.integrated_source_tip, *commit);
  if (!has_tip.has_value() || !*has_tip) return "integrated source tip is not an ancestor of the proposed merge commit";
  return std::nullopt;
}

Result<std::string, std::string> prove_retained_source_for_cancellation(const storage::MergeIntegrationRun& run) {
  auto registry = worktree::list_worktree_registry(run.project_path);
  if (!registry.has_value()) {
    return fail(fmt::format("Couldn't inspect the retained source worktree: {}", registry.error()));
  }
  std::size_t matches = 0;
  for (const auto& entry : *registry) {
    // Both the branch and the directory must match in the same entry; the right branch checked out
    // elsewhere counts for nothing.
    if (entry.branch == run.source_branch && is_same_directory(entry.path, run.worktree_path)) ++matches;
  }
  if (matches != 1) return fail(std::string("The exact source worktree is absent; retained cancellation cannot be recorded."));
  // The tip is read from the live branch, not from the receipt, so it includes commits made since
  // the receipt was written.
  auto tip = resolve_commit(run.project_path, branch_ref(run.source_branch));
  if (!tip.has_value()) return fail(fmt::format("Couldn't inspect the retained source worktree: {}", tip.error()));
  return std::move(*tip);
}

Result<bool, std::string> is_source_tip_integrated(const storage::MergeIntegrationRun& run, const std::string& tip) {
  auto base_head = resolve_commit(run.project_path, branch_ref(run.base_branch));
  if (!base_head.has_value()) {
    return fail(fmt::format("Couldn't resolve base branch {} ({})", run.base_branch, base_head.error()));
  }
  auto contained = is_ancestor(run.project_path, tip, *base_head);
  // An error means the question stayed open; callers must not treat it as false.
  if (!contained.has_value()) {
    return fail(fmt::format("Couldn't test whether {} is in {} ({})", tip, run.base_branch, contained.error()));
  }
  return *contained;
}

Result<void, std::string> prove_keep_open_feature_branch(const storage::MergeIntegrationRun& run) {
  auto live = resolve_commit(run.project_path, branch_ref(run.source_branch));
  if (!live.has_value()) return fail(fmt::format("Couldn't inspect the retained feature branch: {}", live.error()));
  // Equality is required, not ancestry: one extra commit on the branch refuses the completion, and
  // so does a receipt without a recorded tip.
  if (!run.integrated_source_tip.has_value() || *live != *run.integrated_source_tip) {
    return fail(fmt::format("The retained feature branch advanced after integration: live source HEAD {}", *live));
  }
  // Status runs in the worktree, since the index and untracked files belong to it. The explicit
  // options override user configuration that would hide untracked files or submodule changes, so
  // empty output means no reported change.
  const auto status =
      git::run_git_text(run.worktree_path, {"status", "--porcelain=v1", "--untracked-files=all", "--ignore-submodules=none"});
  if (!status.success) return fail(fmt::format("Couldn't inspect the retained feature branch: {}", git_detail(status)));
  if (!status.stdout_text.empty()) {
    return fail(std::string("The retained feature worktree has staged, unstaged or untracked changes."));
  }
  return {};
}

Result<void, std::string> reconcile_guarded_dispatch(const storage::MergeIntegrationRun& stored,
                                                     const storage::MergeIntegrationRun& proposed) {
  auto unreconciled = [](const std::string& detail) {
    return fmt::format("The dispatched Git state could not be reconciled: {}", detail);
  };
  if (!stored.integrated_source_tip.has_value()) return fail(unreconciled("the dispatch recorded no source tip"));
  auto base_head = resolve_commit(stored.project_path, branch_ref(stored.base_branch));
  if (!base_head.has_value()) return fail(unreconciled(base_head.error()));
  auto integrated = is_ancestor(stored.project_path, *stored.integrated_source_tip, *base_head);
  if (!integrated.has_value()) return fail(unreconciled(integrated.error()));
  // Here containment is the refusal: clearing the dispatch would lose the fact that its source
  // already reached the base.
  if (*integrated) {
    return fail(std::string(
        "The dispatched source is now integrated; the receipt must accept that proof instead of clearing dispatch "
        "state."));
  }
  // An unmoved base passes whatever the proposal's phase. If the stored base is A and the live one
  // is B, the proposal must be resolving, or in attention with resolving to resume, and must
  // itself expect B; still naming A is refused.
  if (stored.expected_base_head != *base_head) {
    const bool resumes_resolution = proposed.phase == "resolving" ||
                                    (proposed.phase == "attention" && proposed.resume_phase == "resolving");
    if (!resumes_resolution || proposed.expected_base_head != *base_head) {
      return fail(std::string("A moved-base dispatch reconciliation must resume resolution from the exact live base."));
    }
  }
  return {};
}

}  // namespace qz::merge_integration
