/*
 * Turns raw CLI data into the small facts the router needs: whether an error means a login is
 * required, which thinking effort applies, and the limits of a model. The readings rest on the
 * member_string and member_count lookups, which turn a missing or wrongly typed member into an
 * empty result, so callers can chain fallbacks without checking types. The functions share no
 * state and can be called in any order.
 */
#include "agents/claude_code/routing/event_readings.hpp"

#include <array>

namespace qz::agents::claude_code {
namespace event_readings_detail {

// Lower-cases the way full Unicode lower-casing does for every character
// whose lower case holds an ASCII letter: ASCII capitals, the Kelvin sign
// (U+212A, to "k") and the dotted capital I (U+0130, to "i" and U+0307).
// Every other byte stays as it is, which cannot create or break a match of
// the ASCII phrases looked for.
std::string lower_for_phrases(std::string_view text) {
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      lower.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
      lower.push_back('k');
      // Skips the two remaining bytes of the three-byte sequence; the loop's own step covers the
      // first.
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {
      lower += "i\xCC\x87";
      i += 1;
    } else {
      lower.push_back(c);
    }
  }
  return lower;
}

bool holds(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

}  // namespace event_readings_detail

using namespace event_readings_detail;

// The status is tested first and settles the matter alone. Otherwise the phrases decide: "OAuth
// token has expired" matches through the three separate words oauth, token and expired, in
// whatever order they stand, while "OAuth session expired" has no token and needs its own phrase.
std::optional<std::string> classify_auth_failure(std::string_view error_text,
                                                 std::optional<std::uint16_t> api_error_status) {
  if (api_error_status == 401) return std::string(kAuthRequiredCode);
  const std::string lower = lower_for_phrases(error_text);
  const bool auth_failed = holds(lower, "authentication_failed") || holds(lower, "failed to authenticate") ||
                           holds(lower, "oauth session expired") ||
                           (holds(lower, "oauth") && holds(lower, "token") &&
                            (holds(lower, "expired") || holds(lower, "revoked"))) ||
                           holds(lower, "not logged in") || holds(lower, "claude auth login");
  if (auth_failed) return std::string(kAuthRequiredCode);
  return std::nullopt;
}

std::optional<std::string> extract_thinking_effort(const json::Object& extra) {
  // A wrongly typed effort falls through to the next place, but an empty string counts as found
  // and ends the search.
  if (const auto* effort = member_string(extra.find("thinking"), "effort")) return *effort;
  if (const auto* effort = member_string(extra, "effort")) return *effort;
  if (const auto* effort = member_string(extra, "thinking_effort")) return *effort;
  return std::nullopt;
}

ModelUsageLimits read_model_usage_limits(const std::optional<json::Value>& model_usage) {
  ModelUsageLimits limits;
  if (!model_usage) return limits;
  const auto* object = model_usage->as_object();
  if (object == nullptr || object->empty()) return limits;
  // Needs the emptiness check above, since begin() of an empty object must not be dereferenced.
  // Further models in the object are ignored.
  const auto& [name, value] = *object->begin();
  limits.model_name = name;
  limits.context_window = member_count(&value, "contextWindow");
  limits.max_output_tokens = member_count(&value, "maxOutputTokens");
  return limits;
}

// Gives a pointer rather than a copy, so a caller that keeps the text has to copy it, as
// extract_thinking_effort does.
const std::string* member_string(const json::Value* object, std::string_view key) {
  if (object == nullptr) return nullptr;
  const json::Value* member = object->find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

const std::string* member_string(const json::Object& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr ? member->as_string() : nullptr;
}

std::optional<std::uint64_t> member_count(const json::Value* object, std::string_view key) {
  if (object == nullptr) return std::nullopt;
  const json::Value* member = object->find(key);
  // The type test has to come first, because the read below does no check of its own.
  if (member == nullptr || !member->is_u64()) return std::nullopt;
  return member->unsigned_unchecked();
}

std::optional<std::uint64_t> member_count(const json::Object& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || !member->is_u64()) return std::nullopt;
  return member->unsigned_unchecked();
}

std::optional<std::uint32_t> narrow_count(std::optional<std::uint64_t> count) {
  if (!count) return std::nullopt;
  // For example, 4294967301, which is 2^32 + 5, becomes 5.
  return static_cast<std::uint32_t>(*count);
}

// An empty object gives []. Quotes within a key are not escaped, so the result is meant for
// reading, not parsing.
std::string quoted_keys(const json::Object& extra) {
  std::string keys = "[";
  bool first = true;
  for (const auto& [key, value] : extra) {
    if (!first) keys += ", ";
    first = false;
    keys += '"';
    keys += key;
    keys += '"';
  }
  keys += ']';
  return keys;
}

}  // namespace qz::agents::claude_code
