#pragma once
// Recognising an exhausted quota in an agent's error text.

#include <optional>
#include <string>
#include <string_view>

namespace qz::agents {

// "credits_depleted", "spend_limit" or "usage_limit" when the text (ASCII
// letters lower-cased) says a quota ran out; nothing otherwise. The spend and
// usage limits count only when the text also says the limit was reached,
// exceeded, exhausted, depleted or hit.
[[nodiscard]] std::optional<std::string> detect_quota_reason(std::string_view error_text);

}  // namespace qz::agents
