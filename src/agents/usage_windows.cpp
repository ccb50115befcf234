/*
 * Brings window types to one spelling and uses it both for looking up a window's length and for
 * storing, so 5h and five-hour end up under the same name. The two persist functions stamp the
 * record with the current time and turn a storage failure into a warning. Only they touch
 * AppState; the other functions work on their arguments alone.
 */
#include "agents/usage_windows.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <limits>
#include <utility>

#include "agents/app_state.hpp"
#include "agents/events/emit_path.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "storage/records/usage_windows.hpp"

namespace qz::agents {
namespace usage_windows_detail {

struct KnownWindow {
  std::string_view type;
  std::int64_t minutes;
};
// Types must be written in normal form, because the look-up compares them with normalised text; an
// alias here would never match. A month counts as 30 days: 30 * 1440 = 43200. The array size must
// equal the number of entries, as a spare slot would match an empty type with 0 minutes.
constexpr std::array<KnownWindow, 7> kKnownWindows = {{{"hourly", 60},
                                                        {"five_hour", 300},
                                                        {"daily", 1440},
                                                        {"weekly", 10080},
                                                        {"seven_day", 10080},
                                                        {"seven_day_overage_included", 10080},
                                                        {"monthly", 43200}}};

std::int64_t now_unix_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace usage_windows_detail

using namespace usage_windows_detail;

std::string normalize_window_type(std::string_view window_type) {
  std::string normal(trim_white_space(window_type));
  // Case and separators are settled before the aliases are compared, so " Five-Hours " becomes
  // five_hours and then five_hour. An unknown type is returned in this cleaned form.
  for (char& c : normal) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ' || c == '-') c = '_';
  }
  if (normal == "5h" || normal == "fivehour" || normal == "five_hours") return "five_hour";
  if (normal == "7d" || normal == "seven_days") return "seven_day";
  return normal;
}

std::optional<std::int64_t> window_duration_minutes(std::string_view window_type) {
  const std::string normal = normalize_window_type(window_type);
  for (const auto& known : kKnownWindows) {
    if (normal == known.type) return known.minutes;
  }
  return std::nullopt;
}

std::int64_t reset_time_seconds(double resets_at) {
  // NaN goes first because it would fail both range comparisons below and reach the cast, which is
  // undefined for it.
  if (std::isnan(resets_at)) return 0;
  // 2^63 as a double; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  // The largest 64-bit integer, 2^63 - 1, has no exact double, so the upper test uses 2^63 with
  // >=. The lower end, -2^63, is exact and fits, hence the strict <. In between, 1.9 gives 1 and
  // -1.9 gives -1.
  if (resets_at >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (resets_at < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(resets_at));
}

void persist_usage_window(AppState* state, std::string_view agent_id, std::string_view window_type,
                          double resets_at) {
  if (state == nullptr) return;
  const std::int64_t now = now_unix_seconds();
  const std::string normal = normalize_window_type(window_type);
  if (auto stored = storage::upsert_usage_window(*state->database, agent_id, normal, reset_time_seconds(resets_at), now);
      !stored) {
    QZ_LOG_WARN(kRouterTarget, "[usage-window] persist failed for {}/{}: {}", agent_id, normal,
                stored.error().display());
  }
}

void persist_account_usage(AppState* state, storage::AccountUsageWindow window) {
  if (state == nullptr) return;
  // The record was taken by value, so these changes stay out of the caller's copy.
  window.window_type = normalize_window_type(window.window_type);
  window.updated_at = now_unix_seconds();
  if (auto stored = storage::upsert_account_usage_window(*state->database, window); !stored) {
    QZ_LOG_WARN(kRouterTarget, "[account-usage] persist failed for {}/{}: {}", window.agent_id, window.window_type,
                stored.error().display());
  }
}

}  // namespace qz::agents
