/*
 * Creates the commit watchers' table, gives it its starter and publishes it in AppState, or does
 * nothing when no AppState is registered.
 */
#include "commands/recall/recall_watcher_setup.hpp"

#include <memory>
#include <utility>

#include "agents/app_state.hpp"
#include "recall/harvester/recall_watchers.hpp"
#include "recall/harvester/watcher_starter.hpp"

namespace qz::subsystems {

void install_recall_watcher_starter(const ipc::SetupContext& context) {
  auto* state = context.app.state().try_get<agents::AppState>();
  if (state == nullptr) return;
  auto watchers = std::make_shared<recall::RecallWatchers>();
  watchers->install_starter(recall::make_commit_watcher_starter(
      context.runtime, recall::default_commit_watcher_services(state->database)));
  // Published last, so whoever finds the table here finds its starter installed.
  state->recall_watchers = std::move(watchers);
}

}  // namespace qz::subsystems
