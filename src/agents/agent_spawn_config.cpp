/*
 * Prepares two optional inputs for an agent's start: the merged instruction text and the default
 * reasoning effort. Both come out as nullopt, not as an empty string, when nothing usable is left.
 */
#include "agents/agent_spawn_config.hpp"

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "settings/settings_store.hpp"

namespace qz::agents {

std::optional<std::string> join_instruction_texts(const std::optional<std::string>& first,
                                                  const std::optional<std::string>& second) {
  std::string joined;
  for (const auto* text : {&first, &second}) {
    if (!*text) continue;
    auto trimmed = trim_white_space(**text);
    if (trimmed.empty()) continue;
    // Depends on what was joined so far, not on the position: a blank first text and "b" give "b"
    // with no leading separator.
    if (!joined.empty()) joined += "\n\n";
    joined += trimmed;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

std::optional<std::string> default_effort_from(const Result<settings::AppSettings, std::string>& settings,
                                               AgentId agent) {
  if (!settings.has_value()) return std::nullopt;
  // Stays null for an agent value that no case matches; the check after the switch turns that into
  // nullopt.
  const std::optional<std::string>* stored = nullptr;
  switch (agent) {
    case AgentId::kClaudeCode: stored = &settings->default_thinking_effort; break;
    case AgentId::kCodex: stored = &settings->default_codex_reasoning_effort; break;
    case AgentId::kOpenCode: stored = &settings->opencode.reasoning_effort; break;
    case AgentId::kGrok: stored = &settings->grok.reasoning_effort; break;
  }
  if (stored == nullptr || !*stored || (*stored)->empty()) return std::nullopt;
  // Lowered as a requested effort is: in full, so that a Kelvin sign becomes
  // "k" and a capital I with a dot "i" with a combining dot (no ASCII word).
  std::string lowered = to_full_unicode_lower(**stored);
  // Checked after lowering, so "High" passes as "high", while "x-high" fails on the hyphen and
  // non-ASCII letters fail on their UTF-8 bytes.
  const bool letters = !lowered.empty() && std::ranges::all_of(lowered, [](char c) { return c >= 'a' && c <= 'z'; });
  if (!letters) return std::nullopt;
  return lowered;
}

std::optional<std::string> default_effort_for_agent(AgentId agent) {
  // A failed load gives nullopt just as an unset effort does, so callers cannot tell the two
  // apart.
  return default_effort_from(settings::load_app_settings(), agent);
}

}  // namespace qz::agents
