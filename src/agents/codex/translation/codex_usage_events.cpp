// Token usage and rate limits. Rate limits come as patches; each scope keeps
// its latest merged snapshot in the thread state and the events are built
// from that merged view.

#include <algorithm>

#include <fmt/core.h>

#include "agents/codex/codex_thread_state.hpp"
#include "agents/codex/translation/codex_event_builders.hpp"
#include "agents/codex/translation/codex_translation_internal.hpp"
#include "core/log/log.hpp"
#include "core/white_space.hpp"

namespace qz::agents::codex::translation_detail {

namespace fe = agents::frontend_event;

namespace {

// Log text for one count: a u64 of 1200 gives Some(1200), while a missing member or one of another
// type gives None. The type test has to come first because the unchecked read relies on it.
std::string debug_count(const json::Value* value) {
  if (value == nullptr || !value->is_u64()) return "None";
  return fmt::format("Some({})", value->unsigned_unchecked());
}

// Looks two keys deep, as in credits and then balance. A missing outer key gives null, the same
// answer as a missing inner one. The pointer refers into the given value, so it must not be used
// once that value is gone or changed.
const json::Value* value_at(const json::Value& value, std::string_view outer, std::string_view inner) {
  const json::Value* first = value.find(outer);
  return first != nullptr ? first->find(inner) : nullptr;
}

std::optional<double> number_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr ? member->as_f64() : std::nullopt;
}

// The stored scope's merged snapshot, or the patch itself when its scope is
// unknown or ambiguous.
json::Value merged_rate_limit_view(const CodexTranslationContext& context, const json::Value& patch) {
  std::optional<std::string> scope;
  if (const std::string* limit_id = text_member(patch, "limitId")) {
    const std::string_view trimmed = trim_white_space(*limit_id);
    if (!trimmed.empty()) scope = std::string(trimmed);
  }
  {
    // The lock is held from the choice of the scope until the merged snapshot has been copied for
    // the caller, so no other holder of it can add a scope or change the snapshot in between.
    auto snapshots = context.thread_state.rate_limit_snapshots().lock();
    // With exactly one stored scope, a patch that names none is taken to belong to it. With no
    // stored scope or with several, the patch goes back unmerged and nothing is stored.
    if (!scope && snapshots->size() == 1) scope = snapshots->begin()->first;
    if (scope) {
      // Indexing creates the entry for a scope seen for the first time; its null becomes an empty
      // object so that the merge starts from an object.
      json::Value& stored = (*snapshots)[*scope];
      if (stored.is_null()) stored = json::Value(json::Object());
      merge_rate_limit_snapshot(stored, patch);
      return stored;
    }
  }
  QZ_LOG_DEBUG(kTranslationTarget, "[codex {}] ignoring rate-limit window patch with unknown or ambiguous scope",
               context.session_id);
  return patch;
}

std::optional<std::string> credits_balance(const json::Value& view) {
  const json::Value* balance = value_at(view, "credits", "balance");
  if (balance == nullptr) return std::nullopt;
  if (const std::string* text = balance->as_string()) return *text;
  // Shortest decimal form without a forced fraction: 12, 12.5.
  if (const auto number = balance->as_f64()) return fmt::format("{}", *number);
  return std::nullopt;
}

}  // namespace

CodexEvents translate_token_usage(const CodexTranslationContext& context, const json::Value& params) {
  if (!accepts_own_thread_notification(context, params)) return {};
  const json::Value* usage = params.find("tokenUsage");
  if (usage == nullptr) return {};
  if (log::enabled(log::Level::kInfo)) {
    QZ_LOG_INFO(kTranslationTarget, "[codex {}] tokenUsage: window={} total={} last={}", context.session_id,
                debug_count(usage->find("modelContextWindow")), debug_count(value_at(*usage, "total", "totalTokens")),
                debug_count(value_at(*usage, "last", "totalTokens")));
  }
  const json::Value* last = usage->find("last");
  if (last == nullptr) return {};
  agents::UsageInfo info;
  info.input_tokens = count_member(*last, "inputTokens");
  info.output_tokens = count_member(*last, "outputTokens");
  info.cache_read_input_tokens = count_member(*last, "cachedInputTokens");
  info.reasoning_output_tokens = count_member(*last, "reasoningOutputTokens");
  // A configured window wins over what the model reports.
  const std::uint64_t configured = context.thread_state.context_window_override();
  // Zero stands for no configured window: with 0 the reported modelContextWindow is used, with
  // 200000 the report is ignored.
  info.model_context_window = configured != 0 ? std::optional<std::uint64_t>(configured)
                                              : count_member(*usage, "modelContextWindow");
  if (const json::Value* total = usage->find("total")) {
    info.cumulative_input_tokens = count_member(*total, "inputTokens");
    info.cumulative_output_tokens = count_member(*total, "outputTokens");
    info.cumulative_reasoning_output_tokens = count_member(*total, "reasoningOutputTokens");
  }
  CodexEvents events;
  events.emplace_back(fe::UsageUpdate{context.session_id, std::move(info)});
  return events;
}

CodexEvents translate_rate_limits(const CodexTranslationContext& context, const json::Value& params) {
  const json::Value* patch = params.find("rateLimits");
  if (patch == nullptr || !patch->is_object()) return {};
  // Taken from the patch and not from the merged view, so only a patch that itself names a reached
  // limit marks its warnings as rejected or reports exhaustion.
  const std::optional<std::string> reached = optional_text(*patch, "rateLimitReachedType");
  const json::Value view = merged_rate_limit_view(context, *patch);

  const std::optional<std::string> balance = credits_balance(view);
  const json::Value* unlimited_member = value_at(view, "credits", "unlimited");
  const std::optional<bool> unlimited = unlimited_member != nullptr ? unlimited_member->as_bool() : std::nullopt;
  const std::optional<std::string> plan_type = optional_text(view, "planType");
  const std::optional<std::string> scope_id = optional_text(view, "limitId");
  const std::optional<std::string> window_label = optional_text(view, "limitName");

  std::optional<double> resets_at_any;
  // Finds one reset time for the exhaustion event, trying primary first. If primary has no numeric
  // resetsAt, that of secondary is used; if neither has one, it stays empty.
  for (const std::string_view window : {"primary", "secondary"}) {
    if (const json::Value* member = view.find(window)) {
      if ((resets_at_any = number_member(*member, "resetsAt"))) break;
    }
  }

  CodexEvents events;
  // Without a limitId in the view no window warning is made, but the exhaustion event further down
  // does not depend on it.
  if (scope_id) {
    for (const std::string_view window_name : {"primary", "secondary"}) {
      const json::Value* window = view.find(window_name);
      if (window == nullptr || !window->is_object()) continue;
      const std::optional<double> used = number_member(*window, "usedPercent");
      if (!used) continue;
      fe::RateLimitWarning warning{};
      warning.session_id = context.session_id;
      // Clamping keeps the derived figures consistent: 85 gives 15 remaining and a utilization of
      // 0.85, 120 gives 0 and 1.0, and -5 gives 100 and 0.
      const double used_percent = std::clamp(*used, 0.0, 100.0);
      warning.used_percent = used_percent;
      warning.remaining_percent = 100.0 - used_percent;
      warning.utilization = used_percent / 100.0;
      // The flag is set from 80 percent on, or at any usage when the patch names a reached limit,
      // so 50 percent with a reached limit is flagged too.
      warning.warning = warning.utilization >= 0.8 || reached.has_value();
      warning.resets_at = number_member(*window, "resetsAt");
      if (const auto minutes = count_member(*window, "windowDurationMins")) {
        // The count is unsigned and the field signed, so a value above INT64_MAX is capped before
        // the cast instead of turning negative; 300 stays 300.
        warning.window_duration_mins = static_cast<std::int64_t>(std::min<std::uint64_t>(*minutes, INT64_MAX));
      }
      warning.rate_limit_type = std::string(window_name);
      if (reached) warning.rate_limit_status = "rejected";
      warning.scope_id = scope_id;
      warning.window_label = window_label;
      warning.credits_balance = balance;
      warning.credits_unlimited = unlimited;
      warning.plan_type = plan_type;
      events.emplace_back(std::move(warning));
    }
  }
  if (reached) {
    std::optional<std::string_view> reason;
    // Several reached types fold into two reasons. An unlisted type leaves the reason empty: no
    // exhaustion event follows, though the warnings above are still marked rejected.
    if (*reached == "rate_limit_reached" || *reached == "workspace_owner_usage_limit_reached" ||
        *reached == "workspace_member_usage_limit_reached") {
      reason = "usage_limit";
    } else if (*reached == "workspace_owner_credits_depleted" || *reached == "workspace_member_credits_depleted") {
      reason = "credits_depleted";
    }
    if (reason) {
      events.emplace_back(fe::QuotaExhausted{context.session_id, std::string(*reason), "codex_rate_limits", reached,
                                             fmt::format("Codex account limit reached: {}", *reached), resets_at_any,
                                             reached, true});
    }
  }
  return events;
}

}  // namespace qz::agents::codex::translation_detail
