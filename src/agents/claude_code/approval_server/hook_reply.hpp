#pragma once
// The reply to one hook call and its two wire forms:
//   /tool-approval       {"hookSpecificOutput":{"hookEventName":"PreToolUse",
//                         "permissionDecision":"allow"|"deny"[,"permissionDecisionReason":"..."]}}
//   /grok-tool-approval  {"decision":"allow"|"deny"[,"reason":"..."]}
// A reply granted by the managed orchestration policy carries its
// authorization: the holds of the session's turn and of its run's state,
// released when the reply is dropped (after it was written), and a deadline
// re-checked at the moment of writing.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>


namespace qz::approval_server {

struct ManagedToolAuthorization {
  // Milliseconds since the Unix epoch; none when the run has no duration budget.
  std::optional<std::int64_t> deadline_ms;
  std::shared_ptr<void> holds;
};

struct HookResponse {
  std::optional<ManagedToolAuthorization> managed;
  std::string permission_decision;  // "allow" or "deny"
  std::optional<std::string> reason;

  static HookResponse allow() { return {std::nullopt, "allow", std::nullopt}; }
  static HookResponse deny(std::optional<std::string> reason) { return {std::nullopt, "deny", std::move(reason)}; }
  static HookResponse managed_allow(ManagedToolAuthorization authorization) {
    return {std::move(authorization), "allow", std::nullopt};
  }
  [[nodiscard]] bool allowed() const { return permission_decision == "allow"; }
};

inline constexpr std::string_view kManagedBudgetExpired =
    "Managed orchestration duration budget expired before tool authorization";

// The deny text when the authorization's deadline is at or before `now_ms`.
[[nodiscard]] std::optional<std::string> authorization_expiry_reason(const ManagedToolAuthorization& authorization,
                                                                     std::int64_t now_ms);

// The wire forms, with the expiry re-check against `now_ms` (the current
// time when not given).
[[nodiscard]] std::string write_hook_reply(const HookResponse& reply, std::optional<std::int64_t> now_ms = {});
[[nodiscard]] std::string write_grok_hook_reply(const HookResponse& reply, std::optional<std::int64_t> now_ms = {});

}  // namespace qz::approval_server
