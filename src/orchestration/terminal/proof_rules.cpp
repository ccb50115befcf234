/*
 * Answers three small questions for the terminal proofs from their arguments alone, keeping
 * "absent" distinct from "false" or "blank".
 */
#include "orchestration/terminal/proof_rules.hpp"

#include "core/white_space.hpp"
#include "orchestration/records/orchestration_run.hpp"

namespace qz::orchestration {

std::optional<std::string> present_text(std::optional<std::string> text) {
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::optional<bool> resolve_require_merge_approval(std::optional<bool> recorded, const OrchestrationRun& run) {
  // A recorded false also wins, because the test is for presence, not for the value.
  if (recorded) return recorded;
  const json::Value* policy = run.plan.find("policy");
  const json::Value* require = policy != nullptr ? policy->find("requireMergeApproval") : nullptr;
  return require != nullptr ? require->as_bool() : std::nullopt;
}

bool usage_keys_incomplete(const json::Object& usage) {
  // Presence of the key is enough: {"costUsd": null} counts as having a cost here.
  const auto has_either = [&](std::string_view camel, std::string_view snake) {
    return usage.contains(camel) || usage.contains(snake);
  };
  return !has_either("costUsd", "cost_usd") || !has_either("inputTokens", "input_tokens") ||
         !has_either("outputTokens", "output_tokens");
}

}  // namespace qz::orchestration
