// Git expert operations: the expert git view's commands. Every one is
// synchronous and runs its git work on the blocking pool; failures reject
// with the GitOpError record.

#include <optional>
#include <string>

#include "git/expert/expert_snapshot.hpp"
#include "git/expert/force_push.hpp"
#include "git/expert/remote_config.hpp"
#include "git/expert/remote_writes.hpp"
#include "git/expert/sequencer_state.hpp"
#include "git/expert/tags.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

// Builds the command table for this group. Each entry pairs a command name with a function and
// then the bindings for its parameters, matched by position. Several neighbouring parameters are
// plain strings, so swapping two of their bindings would still compile and would send, for
// example, a URL where a name belongs.
ipc::Subsystem git_expert_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;

  const auto project_path = arg<std::string>("projectPath");
  // Names the remote in the add, update and remove commands. Creating a tag reads the same "name"
  // key through its own binding, where it means the tag.
  const auto remote_name = arg<std::string>("name");
  const auto fetch_url = arg<std::string>("fetchUrl");
  // May be absent from the call. The empty optional is passed on as it is, so the choice of what a
  // missing push URL means is left to the git function.
  const auto push_url = optional_arg<std::string>("pushUrl");
  // Shares the key "expectedProof" with state_proof but decodes to another type. Commands that
  // work on remotes or upstreams take this one. Pushing a tag takes the same type under the key
  // "expectedRemoteProof" instead, so a caller must not reuse the shorter key there.
  const auto remote_proof = arg<git::RemoteConfigProof>("expectedProof");
  // Used by the commands that create and delete a local tag. The proof type in each lambda has to
  // agree with the binding listed for it.
  const auto state_proof = arg<git::GitStateProof>("expectedProof");
  // The caller sends back a whole tag entry, not just a name, when deleting or pushing a tag.
  const auto expected_tag = arg<git::GitTagEntry>("expectedTag");
  ipc::Subsystem subsystem{.name = "git_expert"};
  // The commands that only read take the project path alone. Those that change something also take
  // a proof sent by the caller, which is handed to the git function without being examined here.
  subsystem.commands = {
      blocking_command(
          "get_git_expert_snapshot",
          [](const std::string& path) { return git::build_git_expert_snapshot(path); }, project_path),
      blocking_command(
          "get_git_sequencer_state",
          [](const std::string& path) { return git::read_git_sequencer_state(path); }, project_path),
      blocking_command(
          "list_git_remotes", [](const std::string& path) { return git::read_remote_config_snapshot(path); },
          project_path),
      blocking_command(
          "add_git_remote",
          [](const std::string& path, const std::string& name, const std::string& fetch,
             const std::optional<std::string>& push, const git::RemoteConfigProof& proof) {
            // Designated initialisers must follow the order in which the struct declares its
            // fields, so reordering those fields breaks this call and the one in
            // update_git_remote.
            return git::add_git_remote(path, name, {.fetch_url = fetch, .push_url = push}, proof);
          },
          project_path, remote_name, fetch_url, push_url, remote_proof),
      blocking_command(
          "update_git_remote",
          [](const std::string& path, const std::string& name, const std::string& fetch,
             const std::optional<std::string>& push, const git::RemoteConfigProof& proof) {
            // Both URLs are passed on each update. Leaving out "pushUrl" sends an empty optional,
            // not the remote's current push URL.
            return git::update_git_remote(path, name, {.fetch_url = fetch, .push_url = push}, proof);
          },
          project_path, remote_name, fetch_url, push_url, remote_proof),
      blocking_command(
          "remove_git_remote",
          [](const std::string& path, const std::string& name, const git::RemoteConfigProof& proof) {
            return git::remove_git_remote(path, name, proof);
          },
          project_path, remote_name, remote_proof),
      blocking_command(
          "set_git_upstream",
          [](const std::string& path, const git::ExpertRefTarget& local, const git::ExpertRefTarget& remote,
             const git::RemoteConfigProof& proof) { return git::set_git_upstream(path, local, remote, proof); },
          project_path, arg<git::ExpertRefTarget>("localBranch"), arg<git::ExpertRefTarget>("remoteBranch"),
          remote_proof),
      blocking_command(
          "list_git_tags", [](const std::string& path) { return git::list_git_tags(path); }, project_path),
      blocking_command(
          "create_git_tag",
          [](const std::string& path, const std::string& name, const git::ExpertRefTarget& target,
             git::GitTagKind kind, const std::optional<std::string>& annotation, const git::GitStateProof& proof) {
            // The four tag fields are gathered into one request while the proof stays a separate
            // argument. The annotation is optional and is forwarded whatever the kind, so no check
            // here ties the two together.
            return git::create_git_tag(
                path, {.name = name, .target = target, .kind = kind, .annotation = annotation}, proof);
          },
          project_path, arg<std::string>("name"), arg<git::ExpertRefTarget>("target"), arg<git::GitTagKind>("kind"),
          optional_arg<std::string>("annotation"), state_proof),
      blocking_command(
          "delete_git_tag",
          [](const std::string& path, const git::GitTagEntry& tag, const git::GitStateProof& proof) {
            return git::delete_git_tag(path, tag, proof);
          },
          project_path, expected_tag, state_proof),
      blocking_command(
          "push_git_tag",
          [](const std::string& path, const std::string& remote, const git::GitTagEntry& tag,
             const git::RemoteConfigProof& proof) { return git::push_git_tag(path, remote, tag, proof); },
          project_path, arg<std::string>("remoteName"), expected_tag,
          arg<git::RemoteConfigProof>("expectedRemoteProof")),
      blocking_command(
          "prepare_force_push",
          [](const std::string& path, const std::string& remote, const git::ExpertRefTarget& branch,
             const git::RemoteConfigProof& proof) { return git::prepare_force_push(path, remote, branch, proof); },
          project_path, arg<std::string>("remoteName"), arg<git::ExpertRefTarget>("localBranch"), remote_proof),
      blocking_command(
          "force_push_with_lease",
          [](const std::string& path, const git::ForcePushProof& proof, const std::string& typed) {
            // The proof and the typed text travel together and neither is compared here.
            // prepare_force_push is the step that names the remote and branch; this call has no
            // parameters for them besides the proof.
            return git::force_push_with_lease(path, proof, typed);
          },
          project_path, arg<git::ForcePushProof>("expectedProof"), arg<std::string>("typedConfirmation")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
