#pragma once
// The dependency install command a project's lock files or manifests name.

#include <filesystem>
#include <optional>
#include <string>

namespace qz::scaffold {

// The command of the first of these files in `folder`: pnpm-lock.yaml,
// yarn.lock, bun.lockb, bun.lock, package-lock.json, Pipfile.lock,
// Gemfile.lock, go.sum, Cargo.lock, pyproject.toml ("uv sync" beside
// uv.lock, else "pip install -e ."), package.json.
[[nodiscard]] std::optional<std::string> detect_install_command(const std::filesystem::path& folder);

}  // namespace qz::scaffold
