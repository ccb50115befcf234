// The recall panel's vault commands: status, health, seeding, reindex,
// decision notes, the logs, the notes on paths and opening the folder. Each
// arm decodes its arguments and calls recall's service; opening the folder
// touches no database and calls its body directly.

#include "commands/recall/recall_subsystem.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/recall/recall_watcher_setup.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "ipc/command.hpp"
#include "platform/opener/system_opener.hpp"
#include "recall/recall_service.hpp"

namespace qz::subsystems {
namespace recall_detail {

using recall::RecallService;
using OptionalLimit = std::optional<std::int64_t>;

auto status(RecallService& service, std::string project_path) { return service.read_status(std::move(project_path)); }

auto health(RecallService& service, std::string project_path) { return service.read_health(std::move(project_path)); }

auto reindex(RecallService& service, std::string project_path) {
  return service.reindex_vault(std::move(project_path));
}

auto write_decision_note(RecallService& service, std::string project_path, std::string title, std::string body) {
  return service.write_decision_note(std::move(project_path), std::move(title), std::move(body));
}

// The opener registered in the application state (tests record with one),
// else the system's. Opening hands the folder to the desktop, which may
// block briefly.
boost::asio::awaitable<Result<void, std::string>> open_vault(shell::ApplicationHandle app, std::string project_path) {
  auto job = [opener = opener::application_opener(app), project_path = std::move(project_path)] {
    return recall::open_vault_folder(*opener, project_path);
  };
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

}  // namespace recall_detail

ipc::Subsystem recall_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace recall_detail;

  const auto service = state<RecallService>("recall");
  ipc::Subsystem subsystem{.name = "recall"};
  subsystem.state = {ipc::managed_service<RecallService>("RecallService")};
  subsystem.setup = {{"install_recall_watcher_starter", &install_recall_watcher_starter}};
  subsystem.commands = {
      command("recall_status", &status, service, arg<std::string>("projectPath")),
      command("recall_get_health", &health, service, arg<std::string>("projectPath")),
      command("recall_force_seed", &RecallService::seed_vault, service, arg<std::string>("projectPath")),
      command("recall_get_enrichments", &RecallService::list_enrichments, service, arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("limit")),
      command("recall_get_harvests", &RecallService::list_harvests, service, arg<std::string>("projectPath"),
              optional_arg<std::int64_t>("limit")),
      command("recall_reindex", &reindex, service, arg<std::string>("projectPath")),
      command("recall_write_decision_note", &write_decision_note, service, arg<std::string>("projectPath"),
              arg<std::string>("title"), arg<std::string>("body")),
      command("recall_open_vault", &open_vault, app_handle(), arg<std::string>("projectPath")),
      command("recall_get_notes_for_paths", &RecallService::find_notes_for_paths, service,
              arg<std::string>("projectPath"), arg<std::vector<std::string>>("paths")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
