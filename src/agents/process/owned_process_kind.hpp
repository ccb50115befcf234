#pragma once
// Kind of an owned process or process group in the durable process-ownership
// records. Stored by its snake_case JSON name; logs and error texts name it
// by its debug name (`ClaudeSession`).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json/enum_codec.hpp"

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
  // The browser that shows the live preview's page, with its helper processes.
  kPreviewBrowserGroup,
};

inline std::string_view debug_name(OwnedProcessKind kind) {
  constexpr std::array<std::string_view, 18> kNames = {
      "ClaudeSession",         "ClaudeHandshakeProbe",    "ClaudeAuthProbe",
      "CodexSession",          "CodexAuthProbe",          "OpenCodeOrchestration",
      "OpenCodeSession",       "GrokSession",             "IntegratedTerminalGroup",
      "DevServerGroup",        "BrowserProofPlaywrightGroup", "BuildProcess",
      "BuildProcessGroup",     "LanguageServer",          "LanguageServerGroup",
      "OneshotCommandGroup",   "OrchestrationCommandGateGroup", "PreviewBrowserGroup",
  };
  return kNames.at(static_cast<std::size_t>(kind));
}

// The kinds whose process leads a tree that is ended as a whole (its session).
[[nodiscard]] constexpr bool is_process_group_kind(OwnedProcessKind kind) {
  constexpr std::uint32_t kGroupKinds = 0x3D7C9;
  return ((kGroupKinds >> static_cast<unsigned>(kind)) & 1u) != 0;
}

}  // namespace qz::agents

namespace qz::json {

template <>
struct EnumTraits<agents::OwnedProcessKind> {
  using K = agents::OwnedProcessKind;
  static constexpr auto names = std::to_array<EnumName<K>>({
      {K::kClaudeSession, "claude_session"},
      {K::kClaudeHandshakeProbe, "claude_handshake_probe"},
      {K::kClaudeAuthProbe, "claude_auth_probe"},
      {K::kCodexSession, "codex_session"},
      {K::kCodexAuthProbe, "codex_auth_probe"},
      {K::kOpenCodeOrchestration, "open_code_orchestration"},
      {K::kOpenCodeSession, "open_code_session"},
      {K::kGrokSession, "grok_session"},
      {K::kIntegratedTerminalGroup, "integrated_terminal_group"},
      {K::kDevServerGroup, "dev_server_group"},
      {K::kBrowserProofPlaywrightGroup, "browser_proof_playwright_group"},
      {K::kBuildProcess, "build_process"},
      {K::kBuildProcessGroup, "build_process_group"},
      {K::kLanguageServer, "language_server"},
      {K::kLanguageServerGroup, "language_server_group"},
      {K::kOneshotCommandGroup, "oneshot_command_group"},
      {K::kOrchestrationCommandGateGroup, "orchestration_command_gate_group"},
      {K::kPreviewBrowserGroup, "preview_browser_group"},
  });
};

}  // namespace qz::json

namespace qz::agents {

// "claude_session", ...
[[nodiscard]] inline std::string_view json_name(OwnedProcessKind kind) {
  return json::EnumTraits<OwnedProcessKind>::names.at(static_cast<std::size_t>(kind)).name;
}

[[nodiscard]] inline std::optional<OwnedProcessKind> parse_owned_process_kind(std::string_view name) {
  for (const auto& entry : json::EnumTraits<OwnedProcessKind>::names) {
    if (entry.name == name) return entry.value;
  }
  return std::nullopt;
}

}  // namespace qz::agents
