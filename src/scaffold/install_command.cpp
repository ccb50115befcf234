/*
 * Picks an install command by probing a folder for known file names and stopping at the first hit.
 * Nothing is opened or parsed, so an empty lock file counts as much as a full one.
 */
#include "scaffold/install_command.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::scaffold {
namespace install_command_detail {

bool file_present(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace install_command_detail

std::optional<std::string> detect_install_command(const std::filesystem::path& folder) {
  using install_command_detail::file_present;
  // Order decides when several are present: a folder with both yarn.lock and package-lock.json
  // gives "yarn install".
  constexpr auto kLockFiles = std::to_array<std::pair<std::string_view, std::string_view>>({
      {"pnpm-lock.yaml", "pnpm install"},
      {"yarn.lock", "yarn install"},
      {"bun.lockb", "bun install"},
      {"bun.lock", "bun install"},
      {"package-lock.json", "npm install"},
      {"Pipfile.lock", "pipenv install"},
      {"Gemfile.lock", "bundle install"},
      {"go.sum", "go mod download"},
      {"Cargo.lock", "cargo build"},
  });
  for (const auto& [file, command] : kLockFiles) {
    if (file_present(folder / file)) return std::string(command);
  }
  if (file_present(folder / "pyproject.toml")) {
    // uv.lock is only looked at beside pyproject.toml; alone it selects nothing.
    return std::string(file_present(folder / "uv.lock") ? "uv sync" : "pip install -e .");
  }
  if (file_present(folder / "package.json")) return std::string("npm install");
  return std::nullopt;
}

}  // namespace qz::scaffold
