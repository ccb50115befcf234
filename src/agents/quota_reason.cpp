/*
 * Sorts an error text into a quota reason by plain substring search on a lower-cased copy, testing
 * the credit phrases first so that they win over a limit named in the same text.
 */
#include "agents/quota_reason.hpp"

#include <array>

namespace qz::agents {
namespace {

bool holds_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  for (const auto phrase : phrases) {
    if (text.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> detect_quota_reason(std::string_view error_text) {
  std::string lower(error_text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (holds_any(lower, {"out of credits", "no credits remaining", "insufficient credits", "credits depleted",
                        "credit balance exhausted"})) {
    return "credits_depleted";
  }
  if (!holds_any(lower, {"reached", "exceeded", "exhausted", "depleted", "hit"})) return std::nullopt;
  if (holds_any(lower, {"spend limit", "spending limit", "monthly spend"})) return "spend_limit";
  // The trailing space in "quota " misses a text that ends in the word, which ends_with catches:
  // "exceeded your quota" matches, "exceeded quotas" does not.
  if (holds_any(lower, {"usage limit", "usage quota", "quota "}) || std::string_view(lower).ends_with("quota")) {
    return "usage_limit";
  }
  return std::nullopt;
}

}  // namespace qz::agents
