#pragma once
// Lenient readers of the child-agent parts of ACP notifications: the task
// tool call that launches a child, the model of the finished call, and the
// lifecycle notifications of Grok's children (spawned, progress, finished).
// A missing key, or a lookup in a value that is not an object, reads as
// absent. Pure functions; the maps they read belong to the caller, who
// holds the registry's lock for the call.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/acp/acp_child_agents.hpp"
#include "core/json/value.hpp"

namespace qz::agents::acp {

// The child a `tool_call` launches, when its rawInput names a non-empty
// `subagent_type`; else absent (an ordinary tool call). `label`: the first
// string of rawInput.description, the update's `title`, rawInput.prompt
// (an empty one stops the search), else "ACP child agent". `model`:
// rawInput.model, else the update's `model`. `background`: rawInput.background
// when present, else rawInput.run_in_background; true only for a JSON true.
// `prompt_id`: params /_meta/promptId, else (only when that does not
// resolve) /_meta/prompt_id; a non-empty string only. Started now, seq 0.
[[nodiscard]] std::optional<AcpChildAgent> read_child_agent_start(const json::Value& params,
                                                                  const json::Value& update);

// The model of a finished child's tool call: /rawOutput/metadata/model when a
// non-empty string; when an object with a non-empty `modelID`,
// "{providerID}/{modelID}" (or the modelID alone without a providerID).
[[nodiscard]] std::optional<std::string> child_agent_model(const json::Value& update);

// The non-empty keys among (sub-agent id, child session id), the second left
// out when it equals the first.
[[nodiscard]] std::vector<std::string> child_correlation_keys(const std::optional<std::string>& subagent_id,
                                                              const std::optional<std::string>& child_session_id);

// Which unlinked child a newly spawned Grok child belongs to: the only one,
// else the best score (8 same prompt id, 4 same label, 2 same type; a given
// value only counts), ties to the earliest launch; absent when nothing scores.
[[nodiscard]] std::optional<std::string> match_spawned_child(const std::map<std::string, AcpChildAgent>& records,
                                                             const std::optional<std::string>& parent_prompt_id,
                                                             const std::optional<std::string>& description,
                                                             const std::optional<std::string>& subagent_type);

// The spawning toolCallId of a Grok child by its sub-agent id, else its child
// session id (`subagent_id`/`subagentId`, `child_session_id`/`childSessionId`).
[[nodiscard]] std::optional<std::string> find_correlated_child(const std::map<std::string, std::string>& links,
                                                               const json::Value& update);

// The display name of the last tool a Grok child used (`tools_used`, else
// `toolsUsed`), read from the end: a string, or an object's `name`,
// `tool_name` or `toolName` (the first present, when a string).
[[nodiscard]] std::optional<std::string> last_tool_used(const json::Value& update);

// A finished Grok child's result: `output` when a string, its compact JSON
// when another non-null value, else "Grok sub-agent finished with status
// {status}.".
[[nodiscard]] std::string child_finished_output(const json::Value& update, std::string_view status);

// Grok's payload spelling: the first of the two keys that is present decides.
// A text is a non-empty string, else absent.
[[nodiscard]] std::optional<std::string> grok_text(const json::Value& update, std::string_view snake,
                                                   std::string_view camel = {});
// A count is a non-negative JSON integer, saturating at the u32 maximum;
// anything else (negative, fractional, a string) is absent.
[[nodiscard]] std::optional<std::uint32_t> grok_count(const json::Value& update, std::string_view snake,
                                                      std::string_view camel);

}  // namespace qz::agents::acp
