#pragma once
// Readers of an ACP agent's `initialize` and session/new (or session/load)
// answers: the models, the current model and its reasoning effort, the
// context window, and the session modes (from `modes`, or built from the
// "mode" configuration option as OpenCode answers). Pure functions that never
// fail: a missing or mistyped member reads as none or empty.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace qz::agents::acp {

// The modes value and whether it was built from the configuration option.
struct AcpSessionModes {
  std::optional<json::Value> modes;
  bool from_config_option = false;
};

// In /_meta/modelState/availableModels of the initialize answer: the entry
// whose `modelId` equals the id (without an id: `currentModelId`, when that
// is a string), else the first entry; none only when there is no entry.
[[nodiscard]] const json::Value* find_model_entry(const json::Value& initialize_result,
                                                  const std::optional<std::string>& model_id);

// That entry's /_meta/reasoningEffort when a non-blank string, trimmed.
[[nodiscard]] std::optional<std::string> model_entry_reasoning_effort(const json::Value& initialize_result,
                                                                      const std::optional<std::string>& model_id);

// /_meta/modelState/currentModelId when a non-blank string (untrimmed).
[[nodiscard]] std::optional<std::string> initialize_current_model(const json::Value& initialize_result);

// The first `configOptions` entry with id "model": its `currentValue` when a
// string (even empty).
[[nodiscard]] std::optional<std::string> current_model_from_config_options(const json::Value& session_result);

// `value`, else (only when `value` is absent) `id`, when a non-blank string;
// trimmed.
[[nodiscard]] std::optional<std::string> config_option_value_text(const json::Value& entry);

// One model entry as the interface lists it: {value, displayName,
// description, isDefault[, supportsEffort, supportedEffortLevels[,
// defaultEffort]]}; none when `modelId` is not a non-blank string.
[[nodiscard]] std::optional<json::Value> normalize_model_entry(const std::optional<std::string>& current_model_id,
                                                               std::size_t position, const json::Value& entry);

// Every usable entry of availableModels, normalized, in order.
[[nodiscard]] json::Value read_agent_models(const json::Value& initialize_result);

// {id, name} of a choice with a string `value` (name: its `name` when a
// string, else the value).
[[nodiscard]] std::optional<json::Value> config_option_to_mode(const json::Value& choice);

// `modes` when present and not null; else built from the first configOptions
// entry whose id or category is "mode" (when it yields a mode); else none.
[[nodiscard]] AcpSessionModes read_session_modes(const json::Value& session_result);

// The id of the first mode (of `available_modes`, else `availableModes`)
// whose id, else whose name, contains "plan" ignoring ASCII case.
[[nodiscard]] std::optional<std::string> find_plan_mode_id(const std::optional<json::Value>& modes);

// The id of the modes object the session opened with: `currentModeId`, else
// `current_mode_id`, when a string.
[[nodiscard]] std::optional<std::string> read_current_mode_id(const std::optional<json::Value>& modes);

// /_meta/totalContextTokens of the entry find_model_entry picks without an
// id, when a non-negative integer (not a float).
[[nodiscard]] std::optional<std::uint64_t> read_context_window(const json::Value& initialize_result);

// A JSON pointer look-up: null when any step is missing.
[[nodiscard]] const json::Value* acp_pointer(const json::Value& value, std::string_view pointer);

}  // namespace qz::agents::acp
