#pragma once
// A session's agent permission mode, as the permission-mode commands log it
// ("[set_session_mode] session_id=<id>, mode=<debug name>").

#include <array>
#include <cstdint>
#include <string_view>

#include "core/json/enum_codec.hpp"

namespace qz::agents {

enum class PermissionMode : std::uint8_t { kNormal, kAutoAccept, kPlan, kAuto, kDontAsk, kBypassPermissions };

// `Normal`, `AutoAccept`, `Plan`, `Auto`, `DontAsk`, `BypassPermissions`.
inline std::string_view debug_name(PermissionMode mode) {
  constexpr std::array<std::string_view, 6> kNames = {"Normal", "AutoAccept", "Plan",
                                                      "Auto",   "DontAsk",    "BypassPermissions"};
  return kNames.at(static_cast<std::size_t>(mode));
}

// "normal", "auto-accept", "plan", "auto", "dont-ask", "bypass-permissions":
// the mode in events and stored JSON.
inline std::string_view json_text(PermissionMode mode) {
  constexpr std::array<std::string_view, 6> kTexts = {"normal", "auto-accept", "plan",
                                                      "auto",   "dont-ask",    "bypass-permissions"};
  return kTexts.at(static_cast<std::size_t>(mode));
}

// "default", "acceptEdits", "plan", "auto", "dontAsk", "bypassPermissions":
// the mode as the Claude Code and Codex CLIs take it.
inline std::string_view cli_text(PermissionMode mode) {
  constexpr std::array<std::string_view, 6> kTexts = {"default", "acceptEdits", "plan",
                                                      "auto",    "dontAsk",     "bypassPermissions"};
  return kTexts.at(static_cast<std::size_t>(mode));
}

}  // namespace qz::agents

namespace qz::json {

// JSON form: the json_text names; {"plan": null} is read as "plan" too.
template <>
struct EnumTraits<agents::PermissionMode> {
  using M = agents::PermissionMode;
  static constexpr auto names = std::to_array<EnumName<M>>({
      {M::kNormal, "normal"},
      {M::kAutoAccept, "auto-accept"},
      {M::kPlan, "plan"},
      {M::kAuto, "auto"},
      {M::kDontAsk, "dont-ask"},
      {M::kBypassPermissions, "bypass-permissions"},
  });
};

}  // namespace qz::json
