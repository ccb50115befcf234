#pragma once
// Small readers and event builders of the Codex translation: pure functions
// over one notification's params (or a part of them). Events lend their
// `session_id` from the caller's text.

#include <optional>
#include <string>
#include <string_view>

#include "agents/codex/translation/codex_translation.hpp"
#include "agents/events/frontend_event.hpp"
#include "core/json/value.hpp"

namespace qz::agents::codex {

// hook/started and hook/completed: one event whatever is missing; `kind` is
// "started" or "completed".
[[nodiscard]] agents::FrontendEvent hook_status_event(std::string_view session_id, const json::Value& params,
                                                           std::string_view kind);

// `subagent_type` is the last non-empty piece of the path split at '/' and
// ':', "agent" when there is none; no model.
[[nodiscard]] agents::FrontendEvent subagent_started_event(std::string_view session_id,
                                                                std::string tool_use_id, std::string agent_path);

// Only "failed" and "cancelled" start-ups are reported.
[[nodiscard]] CodexEvents mcp_startup_status_events(std::string_view session_id, const json::Value& params);

// thread/settings/updated: whether the collaboration mode is "plan".
[[nodiscard]] CodexEvents plan_mode_changed_events(const CodexTranslationContext& context,
                                                   const json::Value& params);

// The kind of a Codex error object: `codexErrorInfo` as a string, its
// `type`, or the key of its first member.
[[nodiscard]] std::optional<std::string> codex_error_kind(const json::Value& error);

[[nodiscard]] std::optional<agents::frontend_event::HookPromptFragment> hook_prompt_fragment(
    const json::Value& fragment);

// Merges a rate-limit patch into the stored snapshot in place. A null clears
// only `primary`, `secondary` and `rateLimitReachedType` at the top level;
// anywhere else it never removes or clears a value. Callers pass no parent.
void merge_rate_limit_snapshot(json::Value& target, const json::Value& update,
                               std::optional<std::string_view> parent_key = std::nullopt);

}  // namespace qz::agents::codex
