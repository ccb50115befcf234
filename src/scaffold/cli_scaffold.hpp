#pragma once
// A new project made by a generator command line run in the parent folder,
// then installed, configured by the post commands, checked, given its
// CLAUDE.md and telemetry set-up, and committed.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "scaffold/scaffold_progress.hpp"
#include "scaffold/template_scaffold.hpp"

namespace qz::scaffold {

struct CliScaffoldRequest {
  std::string template_id{};
  std::string cli_command{};   // "{{PROJECT_NAME}}" stands for the project name
  std::string project_path{};  // the parent folder
  std::string project_name{};
  std::vector<std::string> post_commands{};
};

// The lines come from the interface: for a catalogue template they must be
// the template's own, byte for byte. They run only once the person
// confirmed them; a generator that made no project folder fails the run.
boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_cli(shell::ApplicationHandle app,
                                                                              const confirm::Confirmer* confirmer,
                                                                              CliScaffoldRequest request,
                                                                              TelemetryBootstrap telemetry);

}  // namespace qz::scaffold
