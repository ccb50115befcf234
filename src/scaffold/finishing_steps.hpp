#pragma once
// The steps that finish a new project from a template, whatever produced
// its folder: install, a check of the result on disk and the template's
// CLAUDE.md. None of them fails the run: each problem becomes an "error"
// event and a warning.

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "scaffold/template_catalogue.hpp"

namespace qz::confirm {
class Confirmer;
}
namespace qz::shell {
class ApplicationHandle;
}

namespace qz::scaffold {

// Asks before running code that came with a template (its install, its
// generator): the exact lines are shown. True only for Confirmed.
boost::asio::awaitable<bool> confirm_template_code(const confirm::Confirmer* confirmer, std::string title,
                                                   const std::vector<std::string>& lines,
                                                   const std::filesystem::path& folder);

// Runs the install line (300 s) once the person confirmed it; the caller
// has emitted ("install", "in_progress"). Not confirmed: skipped, one
// warning.
boost::asio::awaitable<std::vector<std::string>> install_template_dependencies(const shell::ApplicationHandle& app,
                                                                               const confirm::Confirmer* confirmer,
                                                                               const std::string& install_command,
                                                                               const std::filesystem::path& project);

// What looks unfinished in the project folder. Installed node_modules means
// at least one name that does not start with ".": npm keeps its own hidden
// lock file and .bin there, so one dependency may leave a single package.
[[nodiscard]] std::vector<std::string> collect_scaffold_issues(const std::filesystem::path& project,
                                                               const TemplateEntry& entry);

// Emits the "verify" events; answers the issues.
std::vector<std::string> verify_scaffolded_project(const shell::ApplicationHandle& app,
                                                   const std::filesystem::path& project, const TemplateEntry& entry);

// Fills resources/claude-md/{id}.md and writes it as the project's
// CLAUDE.md: a temporary file in the project folder renamed over the name,
// so a link the template left there is replaced, never written through.
std::vector<std::string> write_template_claude_md(const shell::ApplicationHandle& app,
                                                  const std::filesystem::path& resources,
                                                  const std::filesystem::path& project, const std::string& template_id,
                                                  const std::string& template_name, const std::string& project_name);

}  // namespace qz::scaffold
