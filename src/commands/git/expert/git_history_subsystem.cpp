// The expert git view's history and stash commands: ref comparison,
// stashes, cherry-pick and revert, rebase, and continue/skip/abort of the
// operation git left in progress. Every one is synchronous with its body on
// the blocking pool; failures reject with the GitOpError record.

#include <cstdint>
#include <string>

#include "git/expert/commit_history_operation.hpp"
#include "git/expert/rebase_operation.hpp"
#include "git/expert/ref_comparison.hpp"
#include "git/expert/sequence_commands.hpp"
#include "git/expert/stash_operations.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

// Builds the command table for this group. The riskier operations come in two steps: a preview
// command returns a record, and the execute or start command takes such a record back as
// "expectedPreview". Stash changes and the sequence commands take a proof instead.
ipc::Subsystem git_history_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using git::CommitHistoryOperation;
  using git::CommitHistoryPreview;
  using git::ExpertRefTarget;
  using git::GitSequencerProof;
  using git::GitStateProof;
  using Path = const std::string&;

  const auto project_path = arg<std::string>("projectPath");
  // Shared by the ref comparison and the rebase preview, where it arrives as the limit argument.
  // It is a required argument, so no default is supplied here.
  const auto max_commits = arg<std::uint32_t>("maxCommits");
  // Stashes are addressed by object id and not by list position. A position such as stash@{1}
  // shifts to another entry when a newer stash is added or dropped, while the id stays the same.
  const auto stash_oid = arg<std::string>("stashOid");
  // Taken by the four commands that create, apply, pop or drop a stash.
  const auto expected_proof = arg<GitStateProof>("expectedProof");
  // Read from the same "expectedProof" key as the stash commands but decoded to the sequencer's
  // own type. Continue, skip and abort take this one, so the two bindings cannot be exchanged.
  const auto sequencer_proof = arg<GitSequencerProof>("expectedProof");
  // Serves both cherry-pick and revert. The rebase has its own preview type under the same key,
  // bound where start_git_rebase is listed.
  const auto history_preview = arg<CommitHistoryPreview>("expectedPreview");
  const auto commit_oid = arg<std::string>("commitOid");

  ipc::Subsystem subsystem{.name = "git_history"};
  // Bindings follow the order of the lambda's parameters. Where two neighbours have the same type,
  // as base and head do, the compiler would accept them swapped.
  subsystem.commands = {
      blocking_command(
          "compare_git_refs",
          [](Path path, const ExpertRefTarget& base, const ExpertRefTarget& head, std::uint32_t limit) {
            // Base comes before head. Exchanging them would turn the comparison round instead of
            // failing.
            return git::compare_git_refs(path, base, head, limit);
          },
          project_path, arg<ExpertRefTarget>("base"), arg<ExpertRefTarget>("head"), max_commits),

      blocking_command(
          "list_git_stashes", [](Path path) { return git::list_git_stashes(path); }, project_path),
      blocking_command(
          "create_git_stash",
          [](Path path, const std::string& message, bool untracked, const GitStateProof& proof) {
            // The untracked flag comes from "includeUntracked" and must be sent by the caller, as
            // it is bound with arg and not optional_arg.
            return git::create_git_stash(path, message, untracked, proof);
          },
          project_path, arg<std::string>("message"), arg<bool>("includeUntracked"), expected_proof),
      blocking_command(
          "apply_git_stash",
          [](Path path, const std::string& oid, const GitStateProof& proof) {
            return git::apply_git_stash(path, oid, proof);
          },
          project_path, stash_oid, expected_proof),
      blocking_command(
          "pop_git_stash",
          [](Path path, const std::string& oid, const GitStateProof& proof) {
            // Takes the same arguments as apply and drop. In git's terms a pop applies the stash
            // and then removes it, whereas apply keeps the entry.
            return git::pop_git_stash(path, oid, proof);
          },
          project_path, stash_oid, expected_proof),
      blocking_command(
          "drop_git_stash",
          [](Path path, const std::string& oid, const GitStateProof& proof) {
            return git::drop_git_stash(path, oid, proof);
          },
          project_path, stash_oid, expected_proof),

      blocking_command(
          "preview_cherry_pick",
          [](Path path, const std::string& oid) {
            // Cherry-pick and revert share one preview function, and this constant alone tells
            // them apart. It must match the one passed by the execute command of the same name.
            return git::preview_commit_history_operation(path, oid, CommitHistoryOperation::kCherryPick);
          },
          project_path, commit_oid),
      blocking_command(
          "preview_revert_commit",
          [](Path path, const std::string& oid) {
            return git::preview_commit_history_operation(path, oid, CommitHistoryOperation::kRevert);
          },
          project_path, commit_oid),
      blocking_command(
          "execute_cherry_pick",
          [](Path path, const CommitHistoryPreview& preview) {
            // The operation is passed again beside the preview, so the command that was called
            // decides what is requested, not the preview record alone.
            return git::execute_commit_history_operation(path, preview, CommitHistoryOperation::kCherryPick);
          },
          project_path, history_preview),
      blocking_command(
          "execute_revert_commit",
          [](Path path, const CommitHistoryPreview& preview) {
            // No commit id is passed on its own here: the preview record is the sole argument that
            // can say which commit is meant.
            return git::execute_commit_history_operation(path, preview, CommitHistoryOperation::kRevert);
          },
          project_path, history_preview),

      blocking_command(
          "preview_git_rebase",
          [](Path path, const ExpertRefTarget& onto, std::uint32_t limit) {
            // The record returned here has the role of the "expectedPreview" that start_git_rebase
            // takes. That command has no onto argument of its own.
            return git::build_rebase_preview(path, onto, limit);
          },
          project_path, arg<ExpertRefTarget>("onto"), max_commits),
      blocking_command(
          "start_git_rebase",
          [](Path path, const git::GitRebasePreview& preview) { return git::start_git_rebase(path, preview); },
          project_path, arg<git::GitRebasePreview>("expectedPreview")),

      blocking_command(
          "continue_git_sequence",
          [](Path path, const GitSequencerProof& proof) { return git::continue_git_sequence(path, proof); },
          project_path, sequencer_proof),
      blocking_command(
          "skip_git_sequence",
          [](Path path, const GitSequencerProof& proof) { return git::skip_git_sequence(path, proof); },
          project_path, sequencer_proof),
      blocking_command(
          "abort_git_sequence",
          [](Path path, const GitSequencerProof& proof) { return git::abort_git_sequence(path, proof); },
          project_path, sequencer_proof),
  };
  return subsystem;
}

}  // namespace qz::subsystems
