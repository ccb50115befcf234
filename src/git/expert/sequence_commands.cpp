/*
 * Continues, skips or aborts the history operation git has in progress, provided it is still the
 * reviewed one. Each command first opens a verified sequence, which takes the repository
 * reservation and then compares a fresh proof with the expected one. That object stays alive to
 * the end of the command, so the reservation covers git's run and the closing step. A failed run
 * becomes an error with git's text, a successful one goes through finish_git_change.
 */
#include "git/expert/sequence_commands.hpp"

#include <fmt/format.h>

#include "git/expert/expert_guards.hpp"
#include "git/expert/history_readers.hpp"
#include "git/guards/write_guards.hpp"

namespace qz::git {
namespace sequence_commands_detail {

const char* debug_kind_name(GitSequencerKind kind) {
  switch (kind) {
    case GitSequencerKind::kCherryPick:
      return "CherryPick";
    case GitSequencerKind::kRevert:
      return "Revert";
    case GitSequencerKind::kRebase:
      return "Rebase";
  }
  return "Rebase";
}

// The reservation, then the sealed proof; both held by the caller to its end.
struct VerifiedSequence {
  RepositoryReservation reservation;
  GitSequencerState state;
  GitSequencerKind kind;
};

Result<VerifiedSequence, GitOpError> open_verified_sequence(const std::filesystem::path& folder,
                                                            const GitSequencerProof& expected) {
  // The reservation comes before the proof, so the state is read while it is held. If the proof
  // does not match, returning destroys the local and gives the reservation up.
  QZ_TRY(RepositoryReservation reservation, reserve_repository_for_operation(folder));
  QZ_TRY(GitSequencerState state, verify_sequencer_proof(folder, expected));
  // `expected.kind` can be used here because the proof just compared equal, kind included.
  return VerifiedSequence{std::move(reservation), std::move(state), expected.kind};
}

}  // namespace sequence_commands_detail

Result<GitSequencerState, GitOpError> verify_sequencer_proof(const std::filesystem::path& folder,
                                                             const GitSequencerProof& expected) {
  QZ_TRY(GitSequencerState state, read_git_sequencer_state(folder));
  // With no operation in progress the state has no proof, so an operation that was finished
  // elsewhere is also reported as stale.
  if (!state.proof || *state.proof != expected) return fail(stale_review_error("in-progress Git operation"));
  return state;
}

Result<GitOpResult, GitOpError> continue_git_sequence(const std::filesystem::path& folder,
                                                      const GitSequencerProof& expected) {
  using namespace sequence_commands_detail;
  QZ_TRY(VerifiedSequence sequence, open_verified_sequence(folder, expected));
  // Checked before git runs, so the caller gets the list of unresolved files and the operation
  // stays as it was.
  if (!sequence.state.conflicted_files.empty()) {
    return fail(build_git_failure(GitOpErrorKind::kMergeConflict,
                                  "Resolve and stage every conflicted file before continuing.",
                                  "unmerged index entries remain", std::move(sequence.state.conflicted_files)));
  }
  const std::string subcommand(sequencer_command_text(sequence.kind));
  // Continuing may commit, and git would then open an editor for the message; "true" exits at once
  // and keeps the prepared text. Signing is turned off because it can ask for a passphrase nobody
  // could enter here, so these commits are unsigned.
  CheckoutRewriteRun run =
      run_checkout_rewrite(folder, {"-c", "core.editor=true", "-c", "commit.gpgsign=false", subcommand, "--continue"});
  if (!run.output.success) {
    return fail(history_operation_failure(folder, sequence.kind, "continue", std::move(run.error_text)));
  }
  return finish_git_change(folder, fmt::format("Completed the pending {} operation.", subcommand));
}

Result<GitOpResult, GitOpError> skip_git_sequence(const std::filesystem::path& folder,
                                                  const GitSequencerProof& expected) {
  using namespace sequence_commands_detail;
  QZ_TRY(VerifiedSequence sequence, open_verified_sequence(folder, expected));
  // The kind is tested after the proof, so an outdated review is reported as stale first.
  if (sequence.kind != GitSequencerKind::kRebase) {
    return fail(build_git_failure(GitOpErrorKind::kInvalidName, "Only a rebase step can be skipped from this action.",
                                  fmt::format("active sequencer: {}", debug_kind_name(sequence.kind))));
  }
  CheckoutRewriteRun run = run_checkout_rewrite(folder, {"rebase", "--skip"});
  if (!run.output.success) {
    return fail(history_operation_failure(folder, GitSequencerKind::kRebase, "skip", std::move(run.error_text)));
  }
  return finish_git_change(folder, "Skipped the reviewed rebase step.");
}

Result<GitOpResult, GitOpError> abort_git_sequence(const std::filesystem::path& folder,
                                                   const GitSequencerProof& expected) {
  using namespace sequence_commands_detail;
  QZ_TRY(VerifiedSequence sequence, open_verified_sequence(folder, expected));
  const std::string subcommand(sequencer_command_text(sequence.kind));
  // Conflicted files are no obstacle here, unlike for continue, because aborting discards the
  // unfinished resolution.
  CheckoutRewriteRun run = run_checkout_rewrite(folder, {subcommand, "--abort"});
  if (!run.output.success) {
    return fail(unknown_git_failure(
        fmt::format("Git couldn't abort the pending {} operation. The current files were left in place.", subcommand),
        std::move(run.error_text)));
  }
  return finish_git_change(folder, fmt::format("Aborted the pending {} operation.", subcommand));
}

}  // namespace qz::git
