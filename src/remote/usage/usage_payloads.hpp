/*
 * Holds the plain structs for three agents' usage answers and, below them, the RecordTraits tables
 * that tie each member to its JSON key. A read function hands a parsed value to the shared
 * decoder, which follows the table of the outer record and those of the records nested in it. A
 * member added to a struct is not read until its table lists it. The tables sit beside the structs
 * because a specialization must be declared before anything instantiates the template for that
 * type.
 */
#pragma once
// What the agent CLIs answer when asked for an account's usage: the Claude
// Code get_usage payload, the Codex rate-limit snapshots and the Grok
// billing state. Plain values read by the record rules: keyed or positional
// form, exact keys, unknown keys skipped, every field optional, the first
// failure ends the read. The Claude stream's rate_limit_info object is the
// stream decoder's RateLimitInfo (it keeps unknown keys in order).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::remote {

// The innermost level of a limit's scope: a display name is reached through limit, scope and
// model, and each of the three steps may be empty.
struct GetUsageScopeModel {
  std::optional<std::string> display_name = {};
};

struct GetUsageLimitScope {
  std::optional<GetUsageScopeModel> model = {};
};

// One entry of the limits list. An empty percent means the CLI gave none, which is different from
// 0, so test it before use.
struct GetUsageLimit {
  std::optional<std::string> kind = {};
  std::optional<double> percent = {};
  std::optional<std::string> severity = {};
  std::optional<std::string> resets_at = {};  // as the CLI wrote it
  std::optional<GetUsageLimitScope> scope = {};
};

// A window whose identity comes from the key that holds it, five_hour or seven_day, since the
// record itself carries no kind.
struct GetUsageNamedWindow {
  std::optional<double> utilization = {};     // percent
  std::optional<std::string> resets_at = {};  // as the CLI wrote it
};

struct GetUsageRateLimits {
  // Not optional, unlike its neighbours: a missing key leaves the list empty, but an explicit null
  // is a failure, "invalid type: unit value, expected a sequence". Code that reads it cannot tell
  // a missing list from an empty one.
  std::vector<GetUsageLimit> limits = {};
  std::optional<GetUsageNamedWindow> five_hour = {};
  std::optional<GetUsageNamedWindow> seven_day = {};
};

// Used for both the primary and the secondary window of a snapshot. The length is in minutes, so
// 300 stands for five hours, while the reset time is in seconds.
struct CodexRateLimitWindow {
  std::optional<double> used_percent = {};
  std::optional<std::uint64_t> window_duration_mins = {};
  // A number here, where the Claude records above keep the reset time as text; the two cannot
  // share conversion code.
  std::optional<double> resets_at = {};  // Unix seconds
};

struct CodexCreditsSnapshot {
  std::optional<bool> unlimited = {};
  // Kept as text, so no digits are lost to a floating-point conversion.
  std::optional<std::string> balance = {};  // exactly as the server wrote it
};

// The same record serves as the single snapshot and as the value type of the map by limit id.
struct CodexRateLimitSnapshot {
  std::optional<std::string> limit_id = {};
  std::optional<std::string> limit_name = {};
  std::optional<CodexRateLimitWindow> primary = {};
  std::optional<CodexRateLimitWindow> secondary = {};
  std::optional<std::string> plan_type = {};
  std::optional<CodexCreditsSnapshot> credits = {};
};

// The two members are filled independently, so either, both or neither may be present. An absent
// map and an empty one are also distinct: the first is an empty optional, the second an optional
// holding a map of size 0.
struct CodexRateLimitsResponse {
  std::optional<CodexRateLimitSnapshot> rate_limits = {};
  // Walked in ascending byte order of the limit id.
  std::optional<std::map<std::string, CodexRateLimitSnapshot>> rate_limits_by_limit_id = {};
};

struct GrokBillingPeriod {
  std::optional<std::string> type = {};
  std::optional<std::string> start = {};
  std::optional<std::string> end = {};
};

// The billing dates can arrive in two places, inside current_period and as the pair of members
// beside it. Nothing here reconciles them, so a reader has to choose which to prefer.
struct GrokBillingConfig {
  std::optional<double> credit_usage_percent = {};
  std::optional<GrokBillingPeriod> current_period = {};
  std::optional<std::string> billing_period_start = {};
  std::optional<std::string> billing_period_end = {};
};

struct GrokBillingResponse {
  std::optional<GrokBillingConfig> config = {};
  std::optional<std::string> subscription_tier = {};  // also read as "subscriptionTier"
};

// The reader's failure text on error ("invalid type: unit value, expected a
// sequence", "duplicate field `subscription_tier`", ...).
Result<GetUsageRateLimits, std::string> read_get_usage_rate_limits(const json::Value& value);
// Like its siblings, it gives either a whole record or a failure text; a record that was partly
// filled when the failure came is not returned.
Result<CodexRateLimitsResponse, std::string> read_codex_rate_limits(const json::Value& value);
Result<GrokBillingResponse, std::string> read_grok_billing(const json::Value& value);

}  // namespace qz::remote

// Optional fields also take their default when a positional form stops
// short, as a missing key does.
template <>
struct qz::json::RecordTraits<qz::remote::GetUsageScopeModel> {
  using R = remote::GetUsageScopeModel;
  static constexpr std::string_view name = "GetUsageScopeModel";
  // The quoted text is the JSON key and the pointer says which member it fills, so renaming the
  // member leaves the accepted input unchanged, while editing the text changes it.
  static constexpr auto fields = std::make_tuple(field("display_name", &R::display_name).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::GetUsageLimitScope> {
  using R = remote::GetUsageLimitScope;
  static constexpr std::string_view name = "GetUsageLimitScope";
  static constexpr auto fields = std::make_tuple(field("model", &R::model).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::GetUsageLimit> {
  using R = remote::GetUsageLimit;
  static constexpr std::string_view name = "GetUsageLimit";
  // The order of this tuple is the order of the positional form. An array of two items, "a" and
  // 42.5, sets kind to "a" and percent to 42.5 and leaves the other three empty; reordering the
  // fields would change what such an array means.
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind).with_default(), field("percent", &R::percent).with_default(),
      field("severity", &R::severity).with_default(), field("resets_at", &R::resets_at).with_default(),
      field("scope", &R::scope).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::GetUsageNamedWindow> {
  using R = remote::GetUsageNamedWindow;
  static constexpr std::string_view name = "GetUsageNamedWindow";
  static constexpr auto fields = std::make_tuple(field("utilization", &R::utilization).with_default(),
                                                 field("resets_at", &R::resets_at).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::GetUsageRateLimits> {
  using R = remote::GetUsageRateLimits;
  static constexpr std::string_view name = "GetUsageRateLimits";
  // The default for limits is an empty vector; for the two windows it is an empty optional.
  static constexpr auto fields =
      std::make_tuple(field("limits", &R::limits).with_default(), field("five_hour", &R::five_hour).with_default(),
                      field("seven_day", &R::seven_day).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::CodexRateLimitWindow> {
  using R = remote::CodexRateLimitWindow;
  static constexpr std::string_view name = "CodexRateLimitWindow";
  // Codex keys are camelCase although the members are not. Keys match exactly, so "used_percent"
  // in the input would be skipped as unknown and the member would stay empty, with no failure
  // reported.
  static constexpr auto fields = std::make_tuple(field("usedPercent", &R::used_percent).with_default(),
                                                 field("windowDurationMins", &R::window_duration_mins).with_default(),
                                                 field("resetsAt", &R::resets_at).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::CodexCreditsSnapshot> {
  using R = remote::CodexCreditsSnapshot;
  static constexpr std::string_view name = "CodexCreditsSnapshot";
  static constexpr auto fields = std::make_tuple(field("unlimited", &R::unlimited).with_default(),
                                                 field("balance", &R::balance).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::CodexRateLimitSnapshot> {
  using R = remote::CodexRateLimitSnapshot;
  static constexpr std::string_view name = "CodexRateLimitSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("limitId", &R::limit_id).with_default(), field("limitName", &R::limit_name).with_default(),
      field("primary", &R::primary).with_default(), field("secondary", &R::secondary).with_default(),
      field("planType", &R::plan_type).with_default(), field("credits", &R::credits).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::CodexRateLimitsResponse> {
  using R = remote::CodexRateLimitsResponse;
  static constexpr std::string_view name = "CodexRateLimitsResponse";
  // The keys inside rateLimitsByLimitId are data, not field names: each becomes a map key and its
  // value is read as a CodexRateLimitSnapshot.
  static constexpr auto fields =
      std::make_tuple(field("rateLimits", &R::rate_limits).with_default(),
                      field("rateLimitsByLimitId", &R::rate_limits_by_limit_id).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::GrokBillingPeriod> {
  using R = remote::GrokBillingPeriod;
  static constexpr std::string_view name = "GrokBillingPeriod";
  static constexpr auto fields =
      std::make_tuple(field("type", &R::type).with_default(), field("start", &R::start).with_default(),
                      field("end", &R::end).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::GrokBillingConfig> {
  using R = remote::GrokBillingConfig;
  static constexpr std::string_view name = "GrokBillingConfig";
  static constexpr auto fields =
      std::make_tuple(field("creditUsagePercent", &R::credit_usage_percent).with_default(),
                      field("currentPeriod", &R::current_period).with_default(),
                      field("billingPeriodStart", &R::billing_period_start).with_default(),
                      field("billingPeriodEnd", &R::billing_period_end).with_default());
};

template <>
struct qz::json::RecordTraits<qz::remote::GrokBillingResponse> {
  using R = remote::GrokBillingResponse;
  static constexpr std::string_view name = "GrokBillingResponse";
  // Both spellings fill the one member. The config fields above have no such second name and are
  // read in camelCase alone.
  static constexpr auto fields =
      std::make_tuple(field("config", &R::config).with_default(),
                      field("subscription_tier", &R::subscription_tier).with_default().also_read_as("subscriptionTier"));
};
