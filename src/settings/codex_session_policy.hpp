#pragma once
// CodexSessionPolicy: how far a Codex session's own commands are confined,
// when it must ask, and whether it may reach the network. Pinned per project
// in settings (`pinnedProjectCodexPolicies`) and exchanged with the
// interface; its keys are snake_case, unlike the rest of the settings. Read
// from the settings file, it places a repeated key where it stands, and what
// its unknown keys hold counts toward the file's nesting limit.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"

namespace qz::settings {

enum class CodexSandboxMode : std::uint8_t { kReadOnly, kWorkspaceWrite, kDangerFullAccess };
enum class CodexApprovalPolicy : std::uint8_t { kNever, kOnRequest, kUntrusted };

struct CodexSessionPolicy {
  CodexSandboxMode sandbox = CodexSandboxMode::kReadOnly;
  CodexApprovalPolicy approval = CodexApprovalPolicy::kNever;
  bool network_access = false;

  friend bool operator==(const CodexSessionPolicy&, const CodexSessionPolicy&) = default;
};

// `ReadOnly`, `WorkspaceWrite`, `DangerFullAccess` (as the policy command logs them).
inline std::string_view debug_name(CodexSandboxMode mode) {
  constexpr std::array<std::string_view, 3> kNames = {"ReadOnly", "WorkspaceWrite", "DangerFullAccess"};
  return kNames.at(static_cast<std::size_t>(mode));
}

// `Never`, `OnRequest`, `Untrusted`.
inline std::string_view debug_name(CodexApprovalPolicy policy) {
  constexpr std::array<std::string_view, 3> kNames = {"Never", "OnRequest", "Untrusted"};
  return kNames.at(static_cast<std::size_t>(policy));
}

}  // namespace qz::settings

namespace qz::json {

template <>
struct EnumTraits<settings::CodexSandboxMode> {
  using T = settings::CodexSandboxMode;
  static constexpr auto names = std::to_array<EnumName<T>>(
      {{T::kReadOnly, "read-only"}, {T::kWorkspaceWrite, "workspace-write"}, {T::kDangerFullAccess, "danger-full-access"}});
};

template <>
struct EnumTraits<settings::CodexApprovalPolicy> {
  using T = settings::CodexApprovalPolicy;
  static constexpr auto names = std::to_array<EnumName<T>>(
      {{T::kNever, "never"}, {T::kOnRequest, "on-request"}, {T::kUntrusted, "untrusted"}});
};

template <>
struct RecordTraits<settings::CodexSessionPolicy> {
  using R = settings::CodexSessionPolicy;
  static constexpr std::string_view name = "CodexSessionPolicy";
  static constexpr bool duplicate_at_key = true;
  // Read on its own by the commands that pin a policy, as the settings read it.
  static constexpr bool wide_integers_as_floats = true;
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields =
      std::make_tuple(field("sandbox", &R::sandbox), field("approval", &R::approval),
                      field("network_access", &R::network_access).with_default());
};

}  // namespace qz::json
