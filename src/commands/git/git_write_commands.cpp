/*
 * Builds the table that ties command names to git calls on a project path: committing the index,
 * discarding one path, and reading, resolving or aborting a merge conflict. Each binding pairs a
 * small lambda with argument descriptors, and the decoded values reach the lambda by position. The
 * lambdas keep no state: they pass the values on, grouped into a request where the git function
 * wants one, and return its answer unchanged. Discarding, resolving and aborting also demand a
 * proof value from the caller, so that value has to be obtained first.
 */
#include "commands/git/git_write_commands.hpp"

#include <optional>
#include <string>

#include "git/changes/git_state_proof.hpp"
#include "git/commit/commit_staged.hpp"
#include "git/conflicts/conflict_file_versions.hpp"
#include "git/conflicts/conflict_resolution.hpp"
#include "git/conflicts/merge_abort.hpp"
#include "git/conflicts/merge_conflict_state.hpp"
#include "git/conflicts/merge_heads.hpp"
#include "git/discard/discard_path.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"

namespace qz::commands {

std::vector<ipc::CommandBinding> git_write_commands() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;
  using Proof = git::MergeConflictProof;

  // One descriptor serves every binding below, so changing this key changes the argument name of
  // the whole table at once.
  const auto project_path = arg<std::string>("projectPath");
  const auto file = arg<std::string>("file");
  // discard_git_path reads the same "expectedProof" key as a git::GitStateProof, so this
  // descriptor can't stand in for the one there.
  const auto merge_proof = arg<Proof>("expectedProof");
  return {
      blocking_command(
          "commit_staged",
          [](const std::string& path, const std::string& message, bool amend,
             const std::optional<std::string>& expected_head, const std::string& expected_index_tree) {
            // The braces fill the request by position, so this order has to follow its fields. A
            // missing expected head travels on as nullopt, while the index tree is a required
            // argument.
            return git::commit_staged(path, {message, amend, expected_head, expected_index_tree});
          },
          project_path, arg<std::string>("message"), arg<bool>("amend"), optional_arg<std::string>("expectedHeadSha"),
          arg<std::string>("expectedIndexTreeSha")),
      blocking_command(
          "discard_git_path_preview",
          [](const std::string& path, const std::string& change) { return git::discard_git_path_preview(path, change); },
          project_path, arg<std::string>("path")),
      blocking_command(
          "discard_git_path",
          [](const std::string& path, const std::string& change, bool confirmed, const git::GitStateProof& proof,
             const std::optional<git::DiscardTargetIdentity>& identity) {
            // Here path is the project and change is the value of the "path" key. The confirmation
            // flag is forwarded, not judged, so false still reaches the git call.
            return git::discard_git_path(path, {change, confirmed, proof, identity});
          },
          project_path, arg<std::string>("path"), arg<bool>("confirmedUntrackedDelete"),
          arg<git::GitStateProof>("expectedProof"), optional_arg<git::DiscardTargetIdentity>("expectedTargetIdentity")),
      blocking_command(
          "get_conflict_state", [](const std::string& path) { return git::read_conflict_summary(path); }, project_path),
      blocking_command(
          "get_merge_conflict_state", [](const std::string& path) { return git::read_merge_conflict_state(path); },
          project_path),
      blocking_command(
          "conflict_file_versions",
          [](const std::string& path, const std::string& name, const Proof& proof) {
            return git::read_conflict_file_versions(path, name, proof);
          },
          project_path, file, merge_proof),
      blocking_command(
          "resolve_conflict_file",
          [](const std::string& path, const std::string& name, const std::string& resolution,
             const std::optional<std::string>& content, const Proof& proof) {
            // Neither the resolution word nor its pairing with content is checked here; an absent
            // content arrives as nullopt.
            return git::apply_conflict_resolution(path, name, resolution, content, proof);
          },
          project_path, file, arg<std::string>("resolution"), optional_arg<std::string>("content"), merge_proof),
      blocking_command(
          "abort_merge_guarded",
          [](const std::string& path, const Proof& proof) { return git::abort_pending_merge(path, proof); },
          project_path, merge_proof),
  };
}

}  // namespace qz::commands
