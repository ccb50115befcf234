#pragma once
// Where an agent CLI is looked for and how long its checks may take, from
// this process's environment; every family's detection starts here.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qz::agents {

// Where the CLI checks look and how long they wait. Every outside address is
// configurable: the npm registry's base URL comes from QUILLARBOR_NPM_REGISTRY
// when set.
struct CliEnvironment {
  std::string search_path;   // the child-process search path (also the children's PATH)
  std::string process_path;  // the process's own PATH
  std::optional<std::filesystem::path> home;
  std::string registry_url = "https://registry.npmjs.org";
  std::chrono::milliseconds version_time_limit{10'000};
  std::chrono::milliseconds probe_time_limit{5'000};
  std::chrono::milliseconds registry_time_limit{5'000};
};

// From the environment of this process.
[[nodiscard]] CliEnvironment default_cli_environment();

// QUILLARBOR_NPM_REGISTRY when it is set and not empty.
[[nodiscard]] std::optional<std::string> configured_npm_registry();

// The first executable regular file named `name` in a ":"-separated list.
[[nodiscard]] std::optional<std::filesystem::path> find_on_path(std::string_view name, std::string_view path_list);

}  // namespace qz::agents
