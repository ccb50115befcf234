#pragma once
// The two halves of a Codex session policy, as the policy command logs them
// ("[set_codex_policy] session_id=<id> sandbox=<name> approval=<name> network=<flag>").

#include <array>
#include <cstdint>
#include <string_view>

namespace qz::agents::codex {

enum class CodexSandboxMode : std::uint8_t { kReadOnly, kWorkspaceWrite, kDangerFullAccess };
enum class CodexApprovalPolicy : std::uint8_t { kNever, kOnRequest, kUntrusted };

// `ReadOnly`, `WorkspaceWrite`, `DangerFullAccess`.
inline std::string_view debug_name(CodexSandboxMode mode) {
  constexpr std::array<std::string_view, 3> kNames = {"ReadOnly", "WorkspaceWrite", "DangerFullAccess"};
  return kNames.at(static_cast<std::size_t>(mode));
}

// `Never`, `OnRequest`, `Untrusted`.
inline std::string_view debug_name(CodexApprovalPolicy policy) {
  constexpr std::array<std::string_view, 3> kNames = {"Never", "OnRequest", "Untrusted"};
  return kNames.at(static_cast<std::size_t>(policy));
}

}  // namespace qz::agents::codex
