#pragma once
// The dependency install command a project's lock files or manifests name,
// and the run of an install command for a missing prerequisite.

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "platform/process/child_process.hpp"

namespace qz::scaffold {

// The command of the first of these files in `folder`: pnpm-lock.yaml,
// yarn.lock, bun.lockb, bun.lock, package-lock.json, Pipfile.lock,
// Gemfile.lock, go.sum, Cargo.lock, pyproject.toml ("uv sync" beside
// uv.lock, else "pip install -e ."), package.json.
[[nodiscard]] std::optional<std::string> detect_install_command(const std::filesystem::path& folder);

// What an install command left: how it ended and both outputs, complete.
struct InstallCommandOutput {
  process::ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `command` with "/bin/sh -c" in a session of its own, stdin on
// /dev/null, both outputs captured, the application's environment with PATH
// set to `path_value` (an empty value stays empty). Waits for its end (a day
// at most); a non-zero exit is output, not a failure. Fails with the start
// error, or with why the run could not be finished. Blocking: run it on the
// blocking pool.
Result<InstallCommandOutput, std::string> run_install_command(const std::string& command,
                                                              const std::string& path_value);

}  // namespace qz::scaffold
