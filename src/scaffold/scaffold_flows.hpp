#pragma once
// Project creation from a template, joined to the monitors: the new
// project gets its telemetry set-up before the closing commit.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "scaffold/cli_scaffold.hpp"
#include "scaffold/template_scaffold.hpp"

namespace qz::scaffold {

boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_template_with_telemetry(
    shell::ApplicationHandle app, TemplateScaffoldRequest request);

boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_cli_with_telemetry(
    shell::ApplicationHandle app, CliScaffoldRequest request);

}  // namespace qz::scaffold
