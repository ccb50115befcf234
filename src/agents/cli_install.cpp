#include "agents/cli_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "agents/agent_capabilities.hpp"

namespace qz::agents {

std::optional<std::string> sanitize_install_channel(std::string_view channel) {
  const auto first = channel.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = channel.find_last_not_of(" \t\r\n");
  std::string trimmed(channel.substr(first, last - first + 1));
  const bool clean = std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  });
  if (!clean) return std::nullopt;
  return trimmed;
}

bool has_native_claude_install() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') return false;
  struct stat info {};
  return ::stat((std::string(home) + "/.local/bin/claude").c_str(), &info) == 0;
}

Result<CliInstallStep, std::string> build_cli_install_step(agents::AgentId agent,
                                                           const std::optional<std::string>& channel,
                                                           bool native_claude) {
  const std::string message = std::string(agents::agent_display_name(agent)) + " installed successfully. Re-checking\xE2\x80\xA6";
  switch (agent) {
    case agents::AgentId::kClaudeCode:
      if (native_claude && !channel) return CliInstallStep{"claude", {"update"}, message};
      return CliInstallStep{
          "npm", {"install", "-g", "@anthropic-ai/claude-code" + (channel ? "@" + *channel : std::string())}, message};
    case agents::AgentId::kCodex:
      return CliInstallStep{"npm", {"install", "-g", "@openai/codex"}, message};
    case agents::AgentId::kOpenCode:
      return CliInstallStep{"npm", {"install", "-g", "opencode-ai"}, message};
    case agents::AgentId::kGrok:
      break;
  }
  return fail(std::string("io error: no Linux installer for Grok Build"));
}

}  // namespace qz::agents
