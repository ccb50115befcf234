// The project snapshot handed to an agent.

#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "composer/project_snapshot.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "preview/preview_state.hpp"

namespace qz::subsystems {

namespace {

// The console lists are copied under the preview's lock; the git runs and
// file reads then run on the blocking pool.
boost::asio::awaitable<Result<std::string, std::string>> gather_project_snapshot(
    std::reference_wrapper<preview::PreviewState> preview, std::string project_path) {
  std::vector<preview::ConsoleLogEntry> console = preview.get().console_entries.lock()->entries();
  auto gather = [project_path = std::move(project_path), console = std::move(console)] {
    return composer::gather_snapshot_text(project_path, console);
  };
  auto done = co_await rt::run_blocking(std::move(gather));
  if (!done.has_value()) co_return fail("Failed to serialize snapshot: " + done.error().display());
  co_return std::move(*done);
}

}  // namespace

ipc::Subsystem snapshot_subsystem() {
  using ipc::arg;
  using ipc::command;
  using ipc::state;

  ipc::Subsystem subsystem{.name = "snapshot"};
  subsystem.commands = {
      command("gather_project_snapshot", &gather_project_snapshot, state<preview::PreviewState>("state"),
              arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
