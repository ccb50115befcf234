#pragma once
// What the shell accepts as an event name: one or more ASCII letters,
// digits, '-', '/', ':' and '_'. An emission under any other name fails.
// Pure.

#include <string>
#include <string_view>

namespace qz::shell {

[[nodiscard]] inline bool is_acceptable_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The failure text of an emission under a refused name.
[[nodiscard]] inline std::string refused_event_name_text(std::string_view name) {
  std::string text = "event name `";
  text += name;
  text += "` may hold only ASCII letters, digits, `-`, `/`, `:` and `_`";
  return text;
}

}  // namespace qz::shell
