#include "remote/usage/usage_window_conversion.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "agents/usage_windows.hpp"
#include "core/log/log.hpp"
#include "core/time/time_text.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::remote {
namespace {

using agents::normalize_window_type;
using agents::window_duration_minutes;

constexpr double kWarningPercent = 80.0;
constexpr double kWakeTurnWarningFraction = 0.7;

double clamp_percent(double value) { return std::clamp(value, 0.0, 100.0); }

void set_used_percent(AccountUsageWindow& window, std::optional<double> used) {
  if (!used.has_value()) return;
  window.used_percent = clamp_percent(*used);
  window.remaining_percent = 100.0 - *window.used_percent;
}

std::optional<std::string> trimmed_text(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint64_t> as_minutes(std::optional<std::int64_t> minutes) {
  if (!minutes.has_value()) return std::nullopt;
  return static_cast<std::uint64_t>(*minutes);
}

struct LimitShape {
  std::string window_type;
  std::optional<std::uint64_t> minutes;
  bool labelled = false;
};

// Nothing for a later weekly_scoped limit.
std::optional<LimitShape> limit_shape(std::string_view kind, bool& scoped_seen) {
  if (kind == "session") return LimitShape{"five_hour", 300};
  if (kind == "weekly_all") return LimitShape{"seven_day", 10080};
  if (kind == "weekly_scoped") {
    if (scoped_seen) {
      QZ_LOG_WARN(kUsageSyncLogTarget, "[usage-sync] multiple weekly_scoped limits reported; keeping the first");
      return std::nullopt;
    }
    scoped_seen = true;
    return LimitShape{"seven_day_overage_included", 10080, true};
  }
  return LimitShape{normalize_window_type(kind), std::nullopt};
}

std::optional<std::string> scope_label(const GetUsageLimit& limit) {
  if (!limit.scope.has_value() || !limit.scope->model.has_value()) return std::nullopt;
  return limit.scope->model->display_name;
}

std::optional<double> parsed_reset(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return rfc3339_unix_seconds(*text);
}

AccountUsageWindow named_window(const GetUsageNamedWindow& named, std::string type, std::uint64_t minutes,
                                std::int64_t now) {
  AccountUsageWindow window{.agent_id = "claude_code"};
  window.window_type = std::move(type);
  window.window_duration_mins = minutes;
  set_used_percent(window, named.utilization);
  window.resets_at = parsed_reset(named.resets_at);
  window.updated_at = now;
  return window;
}

// A weekly label (the word anywhere, in any letter case: "biweekly" counts) or
// a week's length makes a seven-day window; then a daily label or a day's
// length, then a monthly label; anything else is a plain usage window.
std::string grok_window_type(std::string_view period_type, std::optional<std::uint64_t> minutes) {
  const std::string label = to_ascii_lower(period_type);
  const auto length_near = [&](std::uint64_t centre) {
    return minutes.has_value() && *minutes + 1 >= centre && *minutes <= centre + 1;
  };
  const auto holds = [&](std::string_view word) { return label.find(word) != std::string::npos; };
  if (holds("weekly") || length_near(10080)) return "seven_day";
  if (holds("daily") || length_near(1440)) return "daily";
  if (holds("monthly")) return "monthly";
  return "usage";
}

const std::optional<std::string>& pick(const std::optional<std::string>& first,
                                       const std::optional<std::string>& second) {
  return first.has_value() ? first : second;
}

}  // namespace

std::optional<double> rfc3339_unix_seconds(std::string_view text) {
  const auto instant = time::parse_rfc3339(text);
  if (!instant.has_value()) return std::nullopt;
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(instant->time_since_epoch()).count();
  return static_cast<double>(millis) / 1000.0;
}

std::vector<AccountUsageWindow> claude_get_usage_windows(const GetUsageRateLimits& rate_limits, std::int64_t now) {
  std::vector<AccountUsageWindow> windows;
  bool scoped_seen = false;
  for (const GetUsageLimit& limit : rate_limits.limits) {
    if (!limit.kind.has_value()) continue;
    auto shape = limit_shape(*limit.kind, scoped_seen);
    if (!shape.has_value()) continue;
    AccountUsageWindow window{.agent_id = "claude_code"};
    window.window_type = std::move(shape->window_type);
    window.window_duration_mins = shape->minutes;
    if (shape->labelled) window.window_label = scope_label(limit);
    set_used_percent(window, limit.percent);
    window.resets_at = parsed_reset(limit.resets_at);
    window.warning = limit.severity.has_value() && *limit.severity != "normal";
    window.updated_at = now;
    windows.push_back(std::move(window));
  }
  if (!windows.empty()) return windows;
  if (rate_limits.five_hour.has_value()) windows.push_back(named_window(*rate_limits.five_hour, "five_hour", 300, now));
  if (rate_limits.seven_day.has_value()) {
    windows.push_back(named_window(*rate_limits.seven_day, "seven_day", 10080, now));
  }
  return windows;
}

std::optional<AccountUsageWindow> rate_limit_info_window(const agents::claude_code::RateLimitInfo& info) {
  if (!info.utilization.has_value() && !info.rate_limit_type.has_value()) return std::nullopt;
  AccountUsageWindow window{.agent_id = "claude_code"};
  if (info.utilization.has_value()) set_used_percent(window, *info.utilization * 100.0);
  window.resets_at = info.resets_at;
  window.window_type = info.rate_limit_type;
  if (info.rate_limit_type.has_value()) {
    window.window_duration_mins = as_minutes(window_duration_minutes(*info.rate_limit_type));
  }
  window.warning = (info.utilization.has_value() && *info.utilization > kWakeTurnWarningFraction) ||
                   (info.status.has_value() && *info.status == "allowed_warning");
  return window;
}

std::vector<AccountUsageWindow> codex_snapshot_windows(const CodexRateLimitSnapshot& snapshot,
                                                       std::optional<std::string_view> key, std::int64_t now) {
  std::optional<std::string> scope = trimmed_text(snapshot.limit_id);
  if (!scope.has_value() && key.has_value()) scope = trimmed_text(std::string(*key));
  const std::optional<std::string> label = trimmed_text(snapshot.limit_name);

  std::vector<AccountUsageWindow> windows;
  const auto add = [&](const std::optional<CodexRateLimitWindow>& source, std::string_view type) {
    if (!source.has_value()) return;
    AccountUsageWindow window{.agent_id = "codex"};
    window.scope_id = scope;
    window.window_type = std::string(type);
    window.window_label = label;
    set_used_percent(window, source->used_percent);
    window.resets_at = source->resets_at;
    window.window_duration_mins = source->window_duration_mins;
    if (snapshot.credits.has_value()) {
      window.credits_balance = snapshot.credits->balance;
      window.credits_unlimited = snapshot.credits->unlimited;
    }
    window.plan_type = snapshot.plan_type;
    window.warning = source->used_percent.has_value() && *source->used_percent >= kWarningPercent;
    window.updated_at = now;
    windows.push_back(std::move(window));
  };
  add(snapshot.primary, "primary");
  add(snapshot.secondary, "secondary");
  return windows;
}

std::vector<AccountUsageWindow> codex_response_windows(const CodexRateLimitsResponse& response, std::int64_t now) {
  std::vector<AccountUsageWindow> windows;
  if (response.rate_limits_by_limit_id.has_value() && !response.rate_limits_by_limit_id->empty()) {
    for (const auto& [key, snapshot] : *response.rate_limits_by_limit_id) {
      auto made = codex_snapshot_windows(snapshot, key, now);
      windows.insert(windows.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    }
    return windows;
  }
  if (response.rate_limits.has_value()) return codex_snapshot_windows(*response.rate_limits, std::nullopt, now);
  return windows;
}

std::optional<AccountUsageWindow> grok_billing_window(const GrokBillingResponse& reply, std::int64_t now) {
  if (!reply.config.has_value() || !reply.config->credit_usage_percent.has_value() ||
      !std::isfinite(*reply.config->credit_usage_percent)) {
    return std::nullopt;
  }
  const GrokBillingConfig& config = *reply.config;
  static const std::optional<std::string> kNone;
  const GrokBillingPeriod* period = config.current_period.has_value() ? &*config.current_period : nullptr;
  const auto& start_text = pick(period != nullptr ? period->start : kNone, config.billing_period_start);
  const auto& end_text = pick(period != nullptr ? period->end : kNone, config.billing_period_end);
  const auto start = start_text.has_value() ? time::parse_rfc3339(*start_text) : std::nullopt;
  const auto end = end_text.has_value() ? time::parse_rfc3339(*end_text) : std::nullopt;

  AccountUsageWindow window{.agent_id = "grok"};
  set_used_percent(window, *config.credit_usage_percent);
  if (end_text.has_value()) window.resets_at = rfc3339_unix_seconds(*end_text);
  if (start.has_value() && end.has_value()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*end - *start).count();
    if (seconds >= 60) window.window_duration_mins = static_cast<std::uint64_t>(seconds / 60);
  }
  const std::string period_type = period != nullptr && period->type.has_value() ? *period->type : std::string();
  window.window_type = grok_window_type(period_type, window.window_duration_mins);
  window.plan_type = trimmed_text(reply.subscription_tier);
  window.warning = *window.used_percent >= kWarningPercent;
  window.updated_at = now;
  return window;
}

}  // namespace qz::remote
