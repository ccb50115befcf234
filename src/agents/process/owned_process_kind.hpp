#pragma once
// Kind of an owned process or process group in the durable process-ownership
// records; logs name it by its debug name.

#include <array>
#include <cstdint>
#include <string_view>

namespace qz::agents {

enum class OwnedProcessKind : std::uint8_t {
  kClaudeSession,
  kClaudeHandshakeProbe,
  kClaudeAuthProbe,
  kCodexSession,
  kCodexAuthProbe,
  kOpenCodeOrchestration,
  kOpenCodeSession,
  kGrokSession,
  kIntegratedTerminalGroup,
  kDevServerGroup,
  kBrowserProofPlaywrightGroup,
  kBuildProcess,
  kBuildProcessGroup,
  kLanguageServer,
  kLanguageServerGroup,
  kOneshotCommandGroup,
  kOrchestrationCommandGateGroup,
};

inline std::string_view debug_name(OwnedProcessKind kind) {
  constexpr std::array<std::string_view, 17> kNames = {
      "ClaudeSession",         "ClaudeHandshakeProbe",    "ClaudeAuthProbe",
      "CodexSession",          "CodexAuthProbe",          "OpenCodeOrchestration",
      "OpenCodeSession",       "GrokSession",             "IntegratedTerminalGroup",
      "DevServerGroup",        "BrowserProofPlaywrightGroup", "BuildProcess",
      "BuildProcessGroup",     "LanguageServer",          "LanguageServerGroup",
      "OneshotCommandGroup",   "OrchestrationCommandGateGroup",
  };
  return kNames.at(static_cast<std::size_t>(kind));
}

}  // namespace qz::agents
