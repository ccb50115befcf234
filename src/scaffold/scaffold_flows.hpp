#pragma once
// Project creation from a template, joined to the monitors: the new
// project gets its telemetry set-up before the closing commit.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/cli_scaffold.hpp"
#include "scaffold/template_scaffold.hpp"

namespace qz::session_flows {

boost::asio::awaitable<Result<scaffold::ScaffoldResult, std::string>> scaffold_from_template(
    shell::ApplicationHandle app, scaffold::TemplateScaffoldRequest request);

boost::asio::awaitable<Result<scaffold::ScaffoldResult, std::string>> scaffold_from_cli(
    shell::ApplicationHandle app, scaffold::CliScaffoldRequest request);

}  // namespace qz::session_flows
