#pragma once
// Pure readings the router makes while it builds its events, and the reading
// rules for members it looks up in kept JSON objects. None of them fails:
// a member of the wrong JSON type counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qz::agents::claude_code {

inline constexpr std::string_view kAuthRequiredCode = "auth_required";

// "auth_required" for a status of 401 or an error text that shows a failed or
// expired login (compared after lower-casing); nothing otherwise.
[[nodiscard]] std::optional<std::string> classify_auth_failure(std::string_view error_text,
                                                               std::optional<std::uint16_t> api_error_status);

// The keys of a kept object in their order, for log lines:
// ["a", "b"] (keys written as they are).
[[nodiscard]] std::string quoted_keys(const json::Object& extra);

// The thinking effort of the CLI's init event: `thinking`.`effort`, else
// `effort`, else `thinking_effort` of its unnamed members, strings only.
[[nodiscard]] std::optional<std::string> extract_thinking_effort(const json::Object& extra);

struct ModelUsageLimits {
  std::optional<std::string> model_name;
  std::optional<std::uint64_t> context_window;
  std::optional<std::uint64_t> max_output_tokens;
};
// From the first member of a result's `modelUsage` object: its key, and its
// `contextWindow` and `maxOutputTokens` counts.
[[nodiscard]] ModelUsageLimits read_model_usage_limits(const std::optional<json::Value>& model_usage);

// Reading rules for a member of a JSON object (nothing when the value is no
// object): a string only when it is one; a count only when it is a
// non-negative integer written without fraction or exponent within 64 bits.
[[nodiscard]] const std::string* member_string(const json::Value* object, std::string_view key);
[[nodiscard]] const std::string* member_string(const json::Object& object, std::string_view key);
[[nodiscard]] std::optional<std::uint64_t> member_count(const json::Value* object, std::string_view key);
[[nodiscard]] std::optional<std::uint64_t> member_count(const json::Object& object, std::string_view key);
// A count narrowed to 32 bits keeps its low 32 bits.
[[nodiscard]] std::optional<std::uint32_t> narrow_count(std::optional<std::uint64_t> count);

}  // namespace qz::agents::claude_code
