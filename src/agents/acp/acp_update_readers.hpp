#pragma once
// Lenient readers of session/update payloads: a missing key, or a lookup in
// a value that is not an object, reads as absent. Pure functions.

#include <optional>
#include <string>

#include "core/json/value.hpp"

namespace qz::agents::acp {

// One {content, status, activeForm} object per plan entry, in order:
// `content` when a string else "", `status` when a string else "pending",
// `activeForm` = `content`.
[[nodiscard]] json::Array plan_entries_to_todos(const json::Array& entries);

// The amount of a `cost` object in US dollars: `currency` "usd" in any case,
// `amount` a finite number not below zero; else absent.
[[nodiscard]] std::optional<double> read_usd_cost(const json::Value& cost);

// The text of a finished tool call: each "diff" element of `content` as the
// compact {file_path, old_string, new_string} object and each "content"
// element's `content.text`, one per line; with none, `rawOutput.output`
// when it is a string.
[[nodiscard]] std::optional<std::string> tool_result_text(const json::Value& update);

// The compact JSON text cut at a character boundary at or below 300 bytes,
// with "…" appended when cut.
[[nodiscard]] std::string json_excerpt(const json::Value& value);

}  // namespace qz::agents::acp
