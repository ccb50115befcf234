/*
 * Gathers the search paths, home directory and registry address from the process environment into
 * one record for the CLI checks, keeping the record's defaults where a variable gives nothing
 * usable.
 */
#include "agents/cli_environment.hpp"

#include <cstdlib>

#include "platform/dirs/search_path.hpp"

namespace qz::agents {

CliEnvironment default_cli_environment() {
  CliEnvironment env;
  env.search_path = platform::augmented_path();
  if (const char* path = std::getenv("PATH")) env.process_path = path;
  // A relative or empty HOME leaves `home` unset, so it never depends on the working directory.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') env.home = home;
  if (auto registry = configured_npm_registry()) env.registry_url = std::move(*registry);
  return env;
}

std::optional<std::string> configured_npm_registry() {
  const char* registry = std::getenv("QUILLARBOR_NPM_REGISTRY");
  if (registry == nullptr || *registry == '\0') return std::nullopt;
  return std::string(registry);
}

std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list) {
  return platform::find_on_search_path(name, path_list);
}

}  // namespace qz::agents
