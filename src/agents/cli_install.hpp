#pragma once
// What installs or updates one agent's CLI (install_or_update_cli runs it
// through the preflight installer runner).
//
// The installers are npm's (integrity-checked packages), never a downloaded
// script piped into a shell: Claude Code `@anthropic-ai/claude-code` (at the
// channel's tag or version when one is given; `claude update` for a native
// install without a channel), Codex `@openai/codex`, OpenCode `opencode-ai`,
// each from the registry QUILLARBOR_NPM_REGISTRY names when it is set (npm's
// own configuration otherwise). Grok Build has no Linux installer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_id.hpp"
#include "agents/cli_environment.hpp"
#include "core/result.hpp"

namespace qz::agents {

inline constexpr std::string_view kClaudeCodePackage = "@anthropic-ai/claude-code";

struct CliInstallStep {
  std::string program;
  std::vector<std::string> args;
  std::string success_message;
  friend bool operator==(const CliInstallStep&, const CliInstallStep&) = default;
};

// The channel, trimmed of Unicode white space, when it is not empty and only ASCII letters, digits,
// "-" and "."; otherwise none.
[[nodiscard]] std::optional<std::string> sanitize_install_channel(std::string_view channel);
// ~/.local/bin/claude exists.
[[nodiscard]] bool has_native_claude_install();
// What a Claude Code channel installs: "stable" is the registry's "stable"
// dist-tag where the package has one and its "latest" where the registry
// says it has none (a registry that does not answer leaves "stable" to npm);
// any other channel, a tag such as "latest" or a version, as given. Asks the
// registry only for "stable". Blocking.
[[nodiscard]] std::string claude_install_version(const std::string& channel, const CliEnvironment& env);
// `version`: the npm tag or version Claude Code is installed at (none: npm's
// default); `registry`: passed to npm as --registry when set. "io error: no
// Linux installer for Grok Build" for Grok.
Result<CliInstallStep, std::string> build_cli_install_step(agents::AgentId agent,
                                                           const std::optional<std::string>& version,
                                                           bool native_claude,
                                                           const std::optional<std::string>& registry = std::nullopt);

}  // namespace qz::agents
