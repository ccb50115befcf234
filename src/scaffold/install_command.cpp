#include "scaffold/install_command.hpp"

#include <sys/stat.h>

#include <chrono>

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process/captured_run.hpp"

extern char** environ;

namespace qz::scaffold {
namespace install_command_detail {

bool file_present(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Installs can take long; this only keeps a wedged one from waiting forever.
constexpr std::chrono::hours kInstallRunLimit{24};

std::vector<std::string> environment_with_path(const std::string& path_value) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("PATH=")) env.emplace_back(*entry);
  }
  env.push_back("PATH=" + path_value);
  return env;
}

}  // namespace install_command_detail

std::optional<std::string> detect_install_command(const std::filesystem::path& folder) {
  using install_command_detail::file_present;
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
    return std::string(file_present(folder / "uv.lock") ? "uv sync" : "pip install -e .");
  }
  if (file_present(folder / "package.json")) return std::string("npm install");
  return std::nullopt;
}

Result<InstallCommandOutput, std::string> run_install_command(const std::string& command,
                                                              const std::string& path_value) {
  using namespace install_command_detail;
  const process::ContainedSpawnOptions options{.argv = {"/bin/sh", "-c", command},
                                               .env = environment_with_path(path_value)};
  auto run = process::run_contained_capture(options, kInstallRunLimit);
  if (run.kind != process::CapturedRun::Kind::kExited) {
    if (run.kind == process::CapturedRun::Kind::kTimedOut) return fail(std::string("install command timed out"));
    return fail(std::move(run.error));
  }
  return InstallCommandOutput{.status = run.status, .out = std::move(run.out), .err = std::move(run.err)};
}

}  // namespace qz::scaffold
