/*
 * Fills an authored run policy up to a complete object and refuses it at the first invalid field.
 * The small readers take a pointer to a member, where nullptr means absent, and give back the
 * value, a fallback or a refusal. resolve_run_policy calls them one after another, then tests the
 * rules that tie fields together, and builds the result only once everything has passed. The
 * sequence of the calls decides which message a policy with several errors gets.
 */
#include "orchestration/plan/run_policy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "orchestration/plan/plan_fields.hpp"
#include "orchestration/plan/plan_terms.hpp"

namespace qz::orchestration::plan {
namespace {

// Serves both as the set of accepted agent names and, in this order, as the default of
// preferredAgents, so adding or moving a name changes the resolved policy of snapshots that leave
// that list out.
constexpr std::array<std::string_view, 4> kPolicyAgents = {"claude_code", "codex", "opencode", "grok"};

bool is_policy_agent(std::string_view text) {
  return std::find(kPolicyAgents.begin(), kPolicyAgents.end(), text) != kPolicyAgents.end();
}

// An integer member from `low` to `high`, `fallback` when absent.
Result<std::uint64_t> bounded_integer(const json::Value* value, std::uint64_t fallback, std::uint64_t low,
                                      std::uint64_t high, std::string_view message) {
  // Only absence gives the fallback; an authored null goes on to the range test and is refused.
  // The fallback itself is not tested, so callers must pass one within the range.
  if (value == nullptr) return fallback;
  if (!is_integer_between(*value, low, high)) return refuse(message);
  return value->unsigned_unchecked();
}

// Absent or null gives the three defaults. Within an object each key falls back separately:
// {maxAttempts: 5} resolves to 5, 1000 and "exponential".
Result<json::Value> resolve_default_retry(const json::Value* retry) {
  std::uint64_t max_attempts = 2;
  std::uint64_t backoff_ms = 1000;
  std::string_view backoff = "exponential";
  if (retry != nullptr && !retry->is_null()) {
    if (!retry->is_object()) return refuse("V2 policy defaultRetry must be an object");
    // The fallbacks 2 and 1000 repeat the initial values above, which apply when there is no retry
    // object. Both places must change together, or {} and null would resolve differently.
    QZ_TRY(max_attempts, bounded_integer(retry->find("maxAttempts"), 2, 1, 20,
                                         "V2 policy defaultRetry.maxAttempts is invalid"));
    // Zero is allowed, and the upper bound is just the limit of the type.
    QZ_TRY(backoff_ms, bounded_integer(retry->find("backoffMs"), 1000, 0, UINT64_MAX,
                                       "V2 policy defaultRetry.backoffMs is invalid"));
    if (const std::string* text = string_member(*retry, "backoff")) {
      if (*text != "exponential" && *text != "fixed") return refuse("V2 policy defaultRetry.backoff is invalid");
      backoff = *text;
    }
  }
  return json::Value(json::Object{{"maxAttempts", max_attempts}, {"backoffMs", backoff_ms}, {"backoff", backoff}});
}

}  // namespace

Result<json::Value> parse_agent_list(const json::Value* value, std::string_view key,
                                     std::optional<std::span<const std::string_view>> fallback) {
  if (value == nullptr || value->is_null()) {
    // The null result stays distinct from an empty array, which lets resolve_run_policy refuse an
    // authored empty allowedAgents yet accept an absent one.
    if (!fallback) return json::Value();
    json::Array agents;
    for (std::string_view agent : *fallback) agents.emplace_back(agent);
    return json::Value(std::move(agents));
  }
  const json::Array* items = value->as_array();
  if (items == nullptr) return refuse(fmt::format("V2 policy {} must be an array", key));
  json::Array agents;
  for (const json::Value& item : *items) {
    const std::string* agent = item.as_string();
    if (agent == nullptr || !is_policy_agent(*agent)) return refuse(fmt::format("V2 policy {} has an invalid agent", key));
    // Names are validated before the search for repeats, so the result can hold no more than the
    // four known agents and a linear search is enough. ["codex", "grok", "codex"] becomes
    // ["codex", "grok"].
    if (std::find(agents.begin(), agents.end(), item) == agents.end()) agents.push_back(item);
  }
  return json::Value(std::move(agents));
}

Result<bool> read_policy_flag(const json::Value* value, std::string_view key, bool fallback) {
  if (value == nullptr) return fallback;
  const std::optional<bool> flag = value->as_bool();
  if (!flag) return refuse(fmt::format("V2 policy {} must be boolean", key));
  return *flag;
}

Result<json::Value> resolve_run_policy(const json::Value& snapshot) {
  QZ_TRY(const json::Value* authored, optional_object_field(snapshot, "policy"));
  // An empty object stands in for a missing policy, so each lookup below reports absence and takes
  // its ordinary default. It is static because `policy` is a reference.
  static const json::Value kNoPolicy = json::Object{};
  const json::Value& policy = authored != nullptr ? *authored : kNoPolicy;

  std::string_view autonomy = "guarded";
  if (const std::string* text = string_member(policy, "autonomy")) {
    if (*text != "guarded" && *text != "supervised" && *text != "autonomous") {
      return refuse("V2 policy autonomy is invalid");
    }
    autonomy = *text;
  }
  QZ_TRY(const std::uint64_t max_concurrency, bounded_integer(policy.find("maxConcurrency"), 3, 1, 64,
                                                              "V2 policy maxConcurrency must be between 1 and 64"));
  QZ_TRY(json::Value allowed_agents, parse_agent_list(policy.find("allowedAgents"), "allowedAgents", std::nullopt));
  // Only allowedAgents has this rule; an authored empty preferredAgents is kept as it is.
  if (allowed_agents.is_array() && allowed_agents.as_array()->empty()) {
    return refuse("V2 policy allowedAgents cannot be empty");
  }
  QZ_TRY(json::Value preferred_agents,
         parse_agent_list(policy.find("preferredAgents"), "preferredAgents", std::span(kPolicyAgents)));
  QZ_TRY(json::Value default_retry, resolve_default_retry(policy.find("defaultRetry")));
  // The default is 30 minutes, within a range of 1 second to 24 hours.
  QZ_TRY(const std::uint64_t default_timeout_ms, bounded_integer(policy.find("defaultTimeoutMs"), 1800000, 1000,
                                                                 86400000, "V2 policy defaultTimeoutMs is invalid"));
  QZ_TRY(const bool allow_shared_writers,
         read_policy_flag(policy.find("allowSharedWriters"), "allowSharedWriters", false));
  QZ_TRY(const bool require_verification,
         read_policy_flag(policy.find("requireVerificationForWrites"), "requireVerificationForWrites", true));
  QZ_TRY(const bool require_merge_approval,
         read_policy_flag(policy.find("requireMergeApproval"), "requireMergeApproval", true));

  // These rules see the resolved values, defaults included. Merge approval defaults to true, so
  // only an explicit false clashes with "supervised"; autonomy defaults to "guarded", so
  // allowSharedWriters true is refused unless "supervised" is authored.
  if (autonomy == "supervised" && !require_merge_approval) {
    return refuse("V2 supervised policy must require merge approval");
  }
  if (autonomy != "supervised" && allow_shared_writers) return refuse("V2 shared writers require supervised autonomy");

  return json::Value(json::Object{
      {"autonomy", autonomy},
      {"maxConcurrency", max_concurrency},
      {"allowedAgents", std::move(allowed_agents)},
      {"preferredAgents", std::move(preferred_agents)},
      {"allowSharedWriters", allow_shared_writers},
      {"requireVerificationForWrites", require_verification},
      {"requireMergeApproval", require_merge_approval},
      {"defaultRetry", std::move(default_retry)},
      {"defaultTimeoutMs", default_timeout_ms},
  });
}

}  // namespace qz::orchestration::plan
