#pragma once
// What the analyst model is given about a duo run: a fixed system prompt
// (role, the collaboration, the event vocabulary, how to judge, the strict
// JSON shape) and a user message built from the run's configuration and
// events. The configuration is read leniently: text that is not JSON, a
// missing key or a value of another type counts as absent. Pure.

#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "duo/store/duo_runs.hpp"

namespace qz::duo {

struct DuoAnalystPrompt {
  std::string system_prompt;
  std::string user_message;
};

// How many events the user message's timeline shows, the newest kept.
inline constexpr std::size_t kTimelineEventLimit = 80;

[[nodiscard]] std::string_view duo_analyst_system_prompt();
[[nodiscard]] DuoAnalystPrompt build_duo_analyst_prompt(const duo::DuoRunRow& run,
                                                        const std::vector<duo::DuoEventRow>& events);

// The run's configuration as JSON; null when it does not parse.
[[nodiscard]] json::Value parse_duo_config(std::string_view config_json);
// `agentId` of the member object (else "unknown"), "/" and its `model` when
// that is a non-empty string.
[[nodiscard]] std::string duo_agent_label(const json::Value& config, std::string_view member_key);
// The eight counted kinds by exact kind text, always all present, in order:
// turns, agreements, disagreements, concerns, repairs, dialogueExchanges,
// driftIncidents, escalations.
[[nodiscard]] json::Value count_duo_event_kinds(const std::vector<duo::DuoEventRow>& events);
// The string `summary` of a payload that is a JSON object; else empty.
[[nodiscard]] std::string duo_event_summary(std::string_view payload_json);
// "kind/actor" or "kind/actor: summary" per event of the last 80, one per line.
[[nodiscard]] std::string render_duo_timeline(const std::vector<duo::DuoEventRow>& events);

}  // namespace qz::duo
