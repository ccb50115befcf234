#pragma once
// What installs or updates one agent's CLI (install_or_update_cli runs it
// through the preflight installer runner).
//
// The installers are npm's (integrity-checked packages), never a downloaded
// script piped into a shell: Claude Code `@anthropic-ai/claude-code` (at the
// channel's tag when one is given; `claude update` for a native install
// without a channel), Codex `@openai/codex`, OpenCode `opencode-ai`. Grok
// Build has no Linux installer.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/agent_id.hpp"
#include "core/result.hpp"

namespace qz::agents {

struct CliInstallStep {
  std::string program;
  std::vector<std::string> args;
  std::string success_message;
  friend bool operator==(const CliInstallStep&, const CliInstallStep&) = default;
};

// The trimmed channel when it is not empty and only ASCII letters, digits,
// "-" and "."; otherwise none.
[[nodiscard]] std::optional<std::string> sanitize_install_channel(std::string_view channel);
// ~/.local/bin/claude exists.
[[nodiscard]] bool has_native_claude_install();
// "io error: no Linux installer for Grok Build" for Grok.
Result<CliInstallStep, std::string> build_cli_install_step(agents::AgentId agent,
                                                           const std::optional<std::string>& channel,
                                                           bool native_claude);

}  // namespace qz::agents
