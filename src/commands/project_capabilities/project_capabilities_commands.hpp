/*
 * Declares the capability handlers as free functions that report failure as a string inside a
 * Result. Arguments are taken by value, so the two coroutines, store and live-fire, own what they
 * use after a suspension.
 */
#pragma once
// The capability commands: read the stored record, probe, store, live-fire
// and list the configured MCP servers.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agents/mcp_server_config.hpp"
#include "core/result.hpp"
#include "project_capabilities/capability_records.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::commands {

// An empty optional is a success that carries no record, so callers must test for it separately
// from the error.
Result<std::optional<project_capabilities::ProjectCapabilitiesRecord>, std::string> read_project_capabilities(
    std::string project_path);
Result<project_capabilities::ProjectCapabilitiesRecord, std::string> probe_project_capabilities(
    std::string project_path);
boost::asio::awaitable<Result<void, std::string>> write_project_capabilities(
    shell::ApplicationHandle app, std::string project_path, project_capabilities::ProjectCapabilitiesRecord record);
boost::asio::awaitable<Result<std::vector<project_capabilities::ProbedCapability>, std::string>>
live_fire_capabilities(std::string project_path, std::vector<std::string> capability_ids);
Result<std::vector<agents::McpServerConfig>, std::string> get_mcp_servers(std::optional<std::string> project_path);

}  // namespace qz::commands
