#pragma once
// AccountUsageWindow: one usage or rate-limit window of an agent account, as
// the probes make it and as the interface receives it. Written as an object
// of all thirteen keys in a fixed order, an absent value (or a real that is
// not finite) as null.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::remote {

struct AccountUsageWindow {
  std::string agent_id = {};
  std::optional<std::string> scope_id = {};
  std::optional<std::string> window_type = {};
  std::optional<std::string> window_label = {};
  std::optional<double> used_percent = {};       // 0 to 100
  std::optional<double> remaining_percent = {};  // 0 to 100
  std::optional<double> resets_at = {};          // Unix seconds, may carry a fraction
  std::optional<std::uint64_t> window_duration_mins = {};
  std::optional<std::string> credits_balance = {};
  std::optional<bool> credits_unlimited = {};
  std::optional<std::string> plan_type = {};
  bool warning = false;
  std::optional<std::int64_t> updated_at = {};  // whole Unix seconds
  friend bool operator==(const AccountUsageWindow&, const AccountUsageWindow&) = default;
};

}  // namespace qz::remote

template <>
struct qz::json::RecordTraits<qz::remote::AccountUsageWindow> {
  using R = remote::AccountUsageWindow;
  static constexpr std::string_view name = "AccountUsageWindow";
  static constexpr auto fields = std::make_tuple(
      field("agentId", &R::agent_id), field("scopeId", &R::scope_id), field("windowType", &R::window_type),
      field("windowLabel", &R::window_label), field("usedPercent", &R::used_percent),
      field("remainingPercent", &R::remaining_percent), field("resetsAt", &R::resets_at),
      field("windowDurationMins", &R::window_duration_mins), field("creditsBalance", &R::credits_balance),
      field("creditsUnlimited", &R::credits_unlimited), field("planType", &R::plan_type),
      field("warning", &R::warning), field("updatedAt", &R::updated_at));
};
