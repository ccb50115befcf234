#include "commands/recall/recall_subsystem.hpp"

#include "agents/app_state.hpp"
#include "commands/recall/recall_commands.hpp"
#include "ipc/command.hpp"
#include "recall/harvester/recall_watchers.hpp"
#include "recall/harvester/watcher_starter.hpp"

namespace qz::subsystems {
namespace {

// The first session of a project with recall on starts its commit watcher;
// the hold table stops it when the last one closes. The table is recall's
// own; the session core reaches it through AppState.
void install_recall_watcher_starter(const ipc::SetupContext& context) {
  auto* state = context.app.state().try_get<agents::AppState>();
  if (state == nullptr) return;
  auto watchers = std::make_shared<recall::RecallWatchers>();
  watchers->install_starter(recall::make_commit_watcher_starter(
      context.runtime, recall::default_commit_watcher_services(state->database)));
  state->recall_watchers = std::move(watchers);
}

}  // namespace

ipc::Subsystem recall_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using namespace commands;

  ipc::Subsystem subsystem{.name = "recall"};
  subsystem.setup = {{25, "install_recall_watcher_starter", &install_recall_watcher_starter}};
  subsystem.commands = {
      command("recall_status", &recall_status, app_handle(), arg<std::string>("projectPath")),
      command("recall_get_health", &recall_get_health, app_handle(), arg<std::string>("projectPath")),
      command("recall_force_seed", &recall_force_seed, app_handle(), arg<std::string>("projectPath")),
      command("recall_get_enrichments", &recall_get_enrichments, app_handle(), arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("limit")),
      command("recall_get_harvests", &recall_get_harvests, app_handle(), arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("limit")),
      command("recall_reindex", &recall_reindex, app_handle(), arg<std::string>("projectPath")),
      command("recall_write_decision_note", &recall_write_decision_note, app_handle(), arg<std::string>("projectPath"),
              arg<std::string>("title"), arg<std::string>("body")),
      command("recall_open_vault", &recall_open_vault, app_handle(), arg<std::string>("projectPath")),
      command("recall_get_notes_for_paths", &recall_get_notes_for_paths, app_handle(), arg<std::string>("projectPath"),
              arg<std::vector<std::string>>("paths")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
