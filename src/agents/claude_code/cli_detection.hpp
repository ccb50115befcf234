#pragma once
// Finding the Claude Code CLI and reading its version.
//
// Detection looks for `claude` on the child-process search path, then on the
// process's own PATH, then in ~/.local/bin. The first hit counts as
// installed; its `--version` (run with a 10 s limit) gives the version text
// and the parsed semantic version, each null when unavailable.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agents/claude_code/cli_status.hpp"
#include "agents/cli_environment.hpp"

namespace qz::agents::claude_code {

inline constexpr std::string_view kNotYetCheckedReason = "Compatibility check has not run yet.";

// Trim; drop a leading "claude-code "; first whitespace-separated word; drop
// one leading "v"; the canonical semantic version, or nothing.
[[nodiscard]] std::optional<std::string> parse_claude_version_output(std::string_view version_output);

// The record for an executable at `path` (installed, version fields,
// not-yet-checked verdict), whether or not its --version worked.
[[nodiscard]] ClaudeCliStatus inspect_claude_binary(const std::string& path, const CliEnvironment& env);

// Blocking. Always returns a record: not installed when nothing is found.
[[nodiscard]] ClaudeCliStatus detect_claude_cli(const CliEnvironment& env);

// Blocking. Nothing when `path` is empty, holds a NUL, does not exist, or its
// --version does not exit 0.
[[nodiscard]] std::optional<ClaudeCliStatus> locate_claude_binary(const std::string& path, const CliEnvironment& env);

// The record of no CLI at all.
[[nodiscard]] ClaudeCliStatus not_installed_status();

}  // namespace qz::agents::claude_code
