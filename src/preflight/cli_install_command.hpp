#pragma once
// install_or_update_cli: installs or updates one agent's CLI with the
// installer runner, every output line going to the interface as
// "cli-setup:progress" {"agent", "line", "stream"} while it runs.

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "agents/install_run_result.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::preflight {

boost::asio::awaitable<Result<agents::InstallRunResult, std::string>> install_or_update_cli(
    shell::ApplicationHandle app, agents::AgentId agent, std::optional<std::string> channel);

}  // namespace qz::preflight
