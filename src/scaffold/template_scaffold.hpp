#pragma once
// A new project from a catalogue template: a shallow clone of the
// template's repository, its history and clean-up paths removed, a fresh
// repository with a first commit, then install, checks, CLAUDE.md, the
// telemetry set-up and a closing commit.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "scaffold/scaffold_progress.hpp"
#include "scaffold/template_catalogue.hpp"

namespace qz::confirm {
class Confirmer;
}
namespace qz::shell {
class ApplicationHandle;
}

namespace qz::scaffold {

struct TemplateScaffoldRequest {
  std::string template_id;
  std::string project_path;  // the parent folder
  std::string project_name;
};

// Writes the new project's telemetry set-up; answers a failure text.
using TelemetryBootstrap = std::function<boost::asio::awaitable<std::optional<std::string>>(std::string project)>;

// The tools a template's lines start (install, generator, post commands)
// and git, each once.
[[nodiscard]] std::vector<std::string> required_template_tools(const TemplateEntry& entry);

// Removes each clean-up entry beneath `project` without following a link on
// the way; refuses absolute entries and "..". Entries that are missing or
// refused are skipped.
void remove_cleanup_paths(const std::filesystem::path& project, const std::vector<std::string>& entries);

boost::asio::awaitable<Result<ScaffoldResult, std::string>> scaffold_from_template(shell::ApplicationHandle app,
                                                                                   const confirm::Confirmer* confirmer,
                                                                                   TemplateScaffoldRequest request,
                                                                                   TelemetryBootstrap telemetry);

}  // namespace qz::scaffold
