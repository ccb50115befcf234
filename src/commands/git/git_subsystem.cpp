// Git status, changes, history and conflicts: the git panel's commands.
// Synchronous ones run their git work on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/git/git_file_commands.hpp"
#include "commands/git/git_read_commands.hpp"
#include "commands/git/git_write_commands.hpp"
#include "git/branches/branch_graph.hpp"
#include "git/branches/branch_list.hpp"
#include "git/changes/change_diff.hpp"
#include "git/changes/change_list.hpp"
#include "git/changes/path_staging.hpp"
#include "git/diffs/commit_stat.hpp"
#include "git/diffs/git_diff_result.hpp"
#include "git/files/file_tree.hpp"
#include "git/remote/remote_operations.hpp"
#include "git/worktrees/worktree_list.hpp"
#include "git/diffs/worktree_diff.hpp"
#include "git/evidence/merge_handover_evidence.hpp"
#include "git/hunks/hunk_action.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

// Joins three sources into one table: coroutines bound with command, which move to the pool by
// themselves, synchronous lambdas bound with blocking_command, which need that wrapper to get
// there, and the write commands appended at the end.
ipc::Subsystem git_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using namespace commands;

  // Most commands take the repository from this key. The file tree and project folder commands
  // read "rootPath" instead, and the merge handover evidence reads "worktreePath".
  const auto project_path = arg<std::string>("projectPath");
  // Shared by the stage and unstage commands that work on chosen files. The variants for all
  // changes take no list, so an empty list is not how a caller asks for everything.
  const auto changed_paths = arg<std::vector<std::string>>("paths");
  // Required by each stage and unstage command listed here, for paths and hunks alike. The two
  // hunk commands call the same run_hunk_action and differ in its last argument: true stages the
  // hunk and false unstages it.
  const auto expected_proof = arg<git::GitStateProof>("expectedProof");
  ipc::Subsystem subsystem{.name = "git"};
  // Bindings match parameters by position. The four coroutines come first and are passed by
  // address, so their parameter lists in the header must stay in step with the bindings here.
  subsystem.commands = {
      command("get_git_branch", &get_git_branch, project_path),
      command("get_git_status", &get_git_status, project_path),
      command("get_worktree_source_changes", &get_worktree_source_changes, project_path),
      command("get_worktree_source_changes_light", &get_worktree_source_changes_light, project_path),
      blocking_command(
          "get_git_changes", [](const std::string& path) { return git::load_git_changes(path); }, project_path),
      blocking_command(
          "get_git_change_diff",
          [](const std::string& path, const std::string& file, git::GitChangeArea area) {
            // Inside the lambda, path is the repository, from "projectPath", and file is the
            // argument sent under the key "path". The hunk commands use the same pair, so keep the
            // lambda's names and the keys apart when editing.
            return git::load_git_change_diff(path, file, area);
          },
          project_path, arg<std::string>("path"), arg<git::GitChangeArea>("area")),
      blocking_command(
          "stage_git_paths",
          [](const std::string& path, const std::vector<std::string>& paths, const git::GitStateProof& proof) {
            // The proof is handed on with the list and is not examined here, so this layer gives
            // no answer of its own about a stale one.
            return git::stage_git_paths(path, paths, proof);
          },
          project_path, changed_paths, expected_proof),
      blocking_command(
          "stage_all_git_changes",
          [](const std::string& path, const git::GitStateProof& proof) { return git::stage_all_git_changes(path, proof); },
          project_path, expected_proof),
      blocking_command(
          "unstage_git_paths",
          [](const std::string& path, const std::vector<std::string>& paths, const git::GitStateProof& proof) {
            // The git function has a different name from the command here, unlike its neighbours,
            // so a search for unstage_git_paths finds the command and not the work.
            return git::unstage_selected_paths(path, paths, proof);
          },
          project_path, changed_paths, expected_proof),
      blocking_command(
          "unstage_all_git_changes",
          [](const std::string& path, const git::GitStateProof& proof) {
            return git::unstage_all_git_changes(path, proof);
          },
          project_path, expected_proof),
      blocking_command(
          "stage_git_hunk",
          [](const std::string& path, const std::string& file, const std::string& hunk_id,
             const git::GitStateProof& proof) { return git::run_hunk_action(path, file, hunk_id, proof, true); },
          project_path, arg<std::string>("path"), arg<std::string>("hunkId"), expected_proof),
      blocking_command(
          "unstage_git_hunk",
          [](const std::string& path, const std::string& file, const std::string& hunk_id,
             const git::GitStateProof& proof) { return git::run_hunk_action(path, file, hunk_id, proof, false); },
          project_path, arg<std::string>("path"), arg<std::string>("hunkId"), expected_proof),
      blocking_command(
          "get_git_log",
          [](const std::string& path, std::uint32_t max_commits) { return git::read_git_log(path, max_commits); },
          project_path, arg<std::uint32_t>("maxCommits")),
      blocking_command(
          "get_merge_commit_range",
          [](const std::string& path, const std::string& base, const std::string& source, std::uint32_t max_commits) {
            // Three strings in a row: repository, base, source. The compiler cannot catch a swap,
            // and with base and source exchanged the range would be asked for in the opposite
            // direction.
            return git::read_merge_commit_range(path, base, source, max_commits);
          },
          project_path, arg<std::string>("baseBranch"), arg<std::string>("sourceBranch"),
          arg<std::uint32_t>("maxCommits")),
      blocking_command(
          "get_git_diff",
          [](const std::string& path, std::optional<std::uint64_t> max_bytes) {
            // The limit is optional and counts in 64 bits, unlike the required 32-bit commit
            // counts. An absent value is passed on as an empty optional, not as zero.
            return git::read_working_diff(path, max_bytes);
          },
          project_path, optional_arg<std::uint64_t>("maxBytes")),
      blocking_command(
          "commit_diff", [](const std::string& path, const std::string& hash) { return git::read_commit_diff(path, hash); },
          project_path, arg<std::string>("hash")),
      blocking_command(
          "branch_diff",
          [](const std::string& path, const std::string& branch, const std::optional<std::string>& base) {
            // An absent "baseBranch" stays an empty optional, so choosing a base is left to
            // read_branch_diff.
            return git::read_branch_diff(path, branch, base);
          },
          project_path, arg<std::string>("branch"), optional_arg<std::string>("baseBranch")),
      blocking_command(
          "list_branches", [](const std::string& path) { return git::read_branch_list(path); }, project_path),
      blocking_command(
          "get_upstream_status", [](const std::string& path) { return git::read_upstream_status(path); },
          project_path),
      blocking_command(
          "list_branches_detailed", [](const std::string& path) { return git::read_branch_details(path); },
          project_path),
      blocking_command(
          "get_branch_graph",
          [](const std::string& path, std::uint32_t max_commits) { return git::read_branch_graph(path, max_commits); },
          project_path, arg<std::uint32_t>("maxCommits")),
      blocking_command(
          "list_worktrees", [](const std::string& path) { return git::read_worktree_list(path); }, project_path),
      blocking_command(
          "read_file_tree", [](const std::string& root) { return git::read_file_tree(root); },
          arg<std::string>("rootPath")),
      blocking_command(
          "cancel_git_remote_operation",
          [](const shell::ApplicationHandle& app, const std::string& operation_id) {
            // Needs the application handle and an operation id in place of a repository path, so a
            // caller must already hold the id of the operation it wants to stop.
            return git::cancel_git_remote_operation(app, operation_id);
          },
          app_handle(), arg<std::string>("operationId")),
      command("read_project_directory", &read_project_directory, arg<std::string>("rootPath"),
              arg<std::string>("relativePath"), optional_arg<std::string>("baseTreeSha")),
      command("read_project_file_index", &read_project_file_index, arg<std::string>("rootPath"),
              arg<std::uint64_t>("limit")),
      blocking_command(
          "worktree_diff",
          [](const std::string& project, const std::string& worktree) {
            // The project path comes before the worktree path. Both are strings, so the order of
            // the bindings below is what keeps them apart.
            return git::read_worktree_diff(project, worktree);
          },
          project_path, arg<std::string>("worktreePath")),
      blocking_command(
          "commit_stat",
          [](const std::string& path, const std::string& hash) { return git::read_commit_stat(path, hash); },
          project_path, arg<std::string>("hash")),
      blocking_command(
          "get_merge_handover_git_evidence",
          [](const std::string& worktree, const std::string& expected_branch, const std::string& base_branch,
             std::uint32_t max_commits) {
            // Runs in the worktree given by "worktreePath" and takes no project path. The expected
            // source branch precedes the base branch, the reverse of get_merge_commit_range, where
            // the base comes first. Copying bindings from one command to the other would exchange
            // the two.
            return git::read_merge_handover_git_evidence(worktree, expected_branch, base_branch, max_commits);
          },
          arg<std::string>("worktreePath"), arg<std::string>("expectedSourceBranch"), arg<std::string>("baseBranch"),
          arg<std::uint32_t>("maxCommits")),
  };
  // Has to follow the assignment above, which would otherwise replace the appended entries. The
  // loop variable is a non-const reference so that each binding can be moved into the table
  // instead of copied.
  for (auto& binding : git_write_commands()) subsystem.commands.push_back(std::move(binding));
  return subsystem;
}

}  // namespace qz::subsystems
