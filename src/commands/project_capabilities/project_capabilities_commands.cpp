/*
 * Forwards the capability commands to the code that does the work and adds no path checks of its
 * own. Reading, probing and listing servers return their result directly, while storing and
 * live-firing are coroutines. Storing does more than forward: it first looks up the database in
 * the application state.
 */
#include "commands/project_capabilities/project_capabilities_commands.hpp"

#include "agents/app_state.hpp"
#include "agents/mcp/mcp_config_file.hpp"
#include "project_capabilities/capability_file.hpp"
#include "project_capabilities/capability_probe.hpp"
#include "project_capabilities/live_fire.hpp"

namespace qz::commands {

Result<std::optional<project_capabilities::ProjectCapabilitiesRecord>, std::string> read_project_capabilities(
    std::string project_path) {
  return project_capabilities::read_capability_file(project_path);
}

Result<project_capabilities::ProjectCapabilitiesRecord, std::string> probe_project_capabilities(
    std::string project_path) {
  return project_capabilities::probe_project_capabilities(project_path);
}

boost::asio::awaitable<Result<void, std::string>> write_project_capabilities(
    shell::ApplicationHandle app, std::string project_path, project_capabilities::ProjectCapabilitiesRecord record) {
  // The database pointer ends up null both when no AppState is registered and when its database is
  // unset, and it is handed on either way instead of failing here. AppState keeps ownership, so
  // the database must outlive the awaited store.
  const auto* state = app.state().try_get<agents::AppState>();
  storage::Database* database = state != nullptr ? state->database.get() : nullptr;
  co_return co_await project_capabilities::store_project_capabilities(database, std::move(project_path),
                                                                      std::move(record));
}

boost::asio::awaitable<Result<std::vector<project_capabilities::ProbedCapability>, std::string>>
live_fire_capabilities(std::string project_path, std::vector<std::string> capability_ids) {
  co_return co_await project_capabilities::live_fire_capabilities(std::move(project_path), std::move(capability_ids));
}

Result<std::vector<agents::McpServerConfig>, std::string> get_mcp_servers(std::optional<std::string> project_path) {
  return agents::load_mcp_servers(project_path);
}

}  // namespace qz::commands
