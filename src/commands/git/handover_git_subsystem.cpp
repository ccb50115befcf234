// The handover's git commands: the guarded merge of a session branch into
// its base and its recovery, the merge resolution in the source worktree,
// the reviewed handover note (written and read back) and checkpoint, the
// checkout identity, and the continuation of a merge stopped on conflicts.

#include <optional>
#include <string>

#include "commands/git/handover_git_commands.hpp"
#include "git/conflicts/merge_continue.hpp"
#include "git/handover/handover_artifact_reader.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {

// Builds the table that ties each command name to its function and to one descriptor per
// parameter, in parameter order. Coroutines are registered with `command`, while the two plain
// functions at the end go through `blocking_command`. A new parameter in the header needs its
// descriptor at the same position here.
ipc::Subsystem handover_git_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  // Shared state, not something the caller sends; the entries that lock a checkout list it first,
  // matching the leading GateRef parameter.
  const auto write_gate = state<worktree::WorkspaceWriteGate>("workspaceWriteGate");
  // A caller outside a supervised run leaves this out, and the command then receives an empty
  // optional, which sends admission down its check that no active run owns the repository.
  const auto capability = optional_arg<merge_integration::MergeIntegrationMutationCapability>("integrationCapability");
  // The merge, its recovery, the identity read, the note read and the continuation address the
  // project checkout; the resolution, repair and commit commands address the worktree through the
  // next descriptor.
  const auto project_path = arg<std::string>("projectPath");
  const auto worktree_path = arg<std::string>("worktreePath");
  const auto source_branch = arg<std::string>("sourceBranch");
  // The same C++ parameter, `source_branch`, has two wire names: the merge and its recovery read
  // "sourceBranch", while the resolution and repair commands read "expectedSourceBranch". Merging
  // the two descriptors would break one group of callers.
  const auto expected_source_branch = arg<std::string>("expectedSourceBranch");
  const auto expected_source_head = arg<std::string>("expectedSourceHead");
  // Used by the resolution and repair entries only; the merge and its recovery read their base
  // from "expectedBaseBranch".
  const auto base_branch = arg<std::string>("baseBranch");
  const auto expected_base_head = arg<std::string>("expectedBaseHead");
  ipc::Subsystem subsystem{.name = "handover_git"};
  // Both finalizers read their tree from "expectedResolutionTreeSha", although the repair's C++
  // parameter is called `repair_tree`. The remaining inline descriptors belong to their own
  // entries, and those of the same type can be swapped without a compile error, so compare them
  // with the header by position.
  subsystem.commands = {
      command("merge_handover_guarded", &commands::merge_handover_guarded, write_gate, capability, project_path,
              source_branch, arg<std::string>("sourceTip"), arg<std::string>("expectedBaseBranch"),
              expected_base_head),
      command("reconcile_handover_merge", &commands::reconcile_handover_merge, write_gate, capability, project_path,
              source_branch, arg<std::string>("sourceTip"), arg<std::string>("expectedBaseBranch"),
              expected_base_head),
      command("prepare_merge_resolution", &commands::prepare_merge_resolution, write_gate, capability, worktree_path,
              expected_source_branch, expected_source_head, base_branch, expected_base_head),
      command("get_merge_resolution_state", &commands::get_merge_resolution_state, write_gate, worktree_path,
              expected_source_branch, expected_source_head, base_branch, expected_base_head),
      command("finalize_merge_resolution", &commands::finalize_merge_resolution, write_gate, capability, worktree_path,
              expected_source_branch, expected_source_head, base_branch, expected_base_head,
              arg<std::string>("expectedResolutionTreeSha"), arg<std::string>("message")),
      command("finalize_source_repair", &commands::finalize_source_repair, write_gate, capability, worktree_path,
              expected_source_branch, expected_source_head, base_branch, expected_base_head,
              arg<std::string>("expectedResolutionTreeSha"), arg<std::string>("message")),
      command("get_handover_checkout_identity", &commands::get_handover_checkout_identity, project_path),
      command("commit_handover_artifact", &commands::commit_handover_artifact, write_gate, worktree_path,
              arg<std::string>("expectedBranch"), arg<std::string>("expectedHeadSha"),
              arg<std::string>("expectedWorktreeTreeSha"), arg<std::string>("markdown")),
      command("commit_handover_checkpoint", &commands::commit_handover_checkpoint, write_gate, capability,
              worktree_path, arg<std::string>("expectedBranch"), arg<std::string>("expectedHeadSha"),
              arg<std::string>("expectedIndexTreeSha"), arg<std::string>("expectedWorktreeTreeSha"),
              arg<std::string>("message")),
      blocking_command(
          "read_handover_artifact",
          [](const std::string& path, const std::string& commit, const std::string& relative) {
            // The commit and the relative path are both strings, and naming the fields here keeps
            // them from being exchanged on the way into the request.
            return git::read_handover_artifact(path, {.commit_sha = commit, .relative_path = relative});
          },
          project_path, arg<std::string>("artifactCommitSha"), arg<std::string>("artifactRelativePath")),
      blocking_command(
          "continue_merge",
          [](const std::string& path, const git::MergeConflictProof& proof, const std::optional<std::string>& message) {
            // An absent message stays an empty optional all the way down, so the git layer can
            // tell "no message given" from a message that is blank.
            return git::continue_reviewed_merge(path, proof, message);
          },
          project_path, arg<git::MergeConflictProof>("expectedProof"), optional_arg<std::string>("message")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
