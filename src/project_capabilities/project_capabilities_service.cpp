/*
 * Passes every call on to a free function that does the work, adding the one thing the service
 * holds, its database reference. The methods are plain functions, not coroutines: each returns the
 * callee's awaitable as it is, so results and error texts reach the caller unchanged.
 */
#include "project_capabilities/project_capabilities_service.hpp"

#include <utility>

#include "project_capabilities/capability_file.hpp"
#include "project_capabilities/mcp_server_edits.hpp"

namespace qz::project_capabilities {

// Only a reference is kept, so the database must outlive the service.
ProjectCapabilitiesService::ProjectCapabilitiesService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<void, std::string>> ProjectCapabilitiesService::store_capabilities(
    std::string project_path, ProjectCapabilitiesRecord record) {
  return store_project_capabilities(database_, std::move(project_path), std::move(record));
}

boost::asio::awaitable<Result<void, std::string>> ProjectCapabilitiesService::save_mcp_server(
    std::optional<std::string> project_path, agents::McpServerConfig server) {
  // The namespace qualifier is required: inside the class the bare name would find this member
  // first and hide the free function.
  return project_capabilities::save_mcp_server(database_, std::move(project_path), std::move(server));
}

boost::asio::awaitable<Result<void, std::string>> ProjectCapabilitiesService::delete_mcp_server(
    std::optional<std::string> project_path, std::string name, std::string scope) {
  return project_capabilities::delete_mcp_server(database_, std::move(project_path), std::move(name),
                                                 std::move(scope));
}

boost::asio::awaitable<Result<void, std::string>> ProjectCapabilitiesService::rename_mcp_server(
    std::optional<std::string> project_path, std::string old_name, std::string new_name, std::string scope) {
  return project_capabilities::rename_mcp_server(database_, std::move(project_path), std::move(old_name),
                                                 std::move(new_name), std::move(scope));
}

}  // namespace qz::project_capabilities
