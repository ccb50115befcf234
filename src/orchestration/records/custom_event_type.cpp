/*
 * Checks an event name in two steps, first the prefix and then the segments after it, so the error
 * tells which of the two rules was broken.
 */
#include "orchestration/records/custom_event_type.hpp"

#include "orchestration/model/orchestration_errors.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kNamespace = "custom.";

// Plain ranges keep the answer independent of the locale, and they refuse every byte of a
// multi-byte UTF-8 character.
bool is_segment_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool valid_segments(std::string_view rest) {
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rest.find('.', start);
    const std::string_view segment = rest.substr(start, end == std::string_view::npos ? rest.npos : end - start);
    // Catches "custom." with nothing after it, the double dot in "custom.a..b" and the trailing
    // dot in "custom.a.".
    if (segment.empty()) return false;
    for (const char c : segment) {
      if (!is_segment_char(c)) return false;
    }
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

Result<void> validate_custom_event_type(std::string_view event_type) {
  if (!event_type.starts_with(kNamespace)) {
    return fail(invalid_orchestration_request(
        "eventType must use the custom.* namespace; control-plane event names are reserved"));
  }
  if (!valid_segments(event_type.substr(kNamespace.size()))) {
    return fail(invalid_orchestration_request(
        "eventType must contain non-empty custom.* segments using only ASCII letters, digits, _ or -"));
  }
  return {};
}

}  // namespace qz::orchestration
