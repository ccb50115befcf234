#pragma once
// One console message captured in the preview page, its JSON form (the
// payload of the entry events, the reply of get_preview_console_logs and the
// lines of the console log file), and the reading of a batch the page sends.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::preview {

struct ConsoleLogEntry {
  std::string level;  // "log", "info", "warn", "error", "debug"; kept as received
  std::string ts;
  std::string msg;
  std::string url;
  std::optional<std::string> stack = std::nullopt;
};

// Only these two levels (exactly, case-sensitively) reach the interface as
// entry events and the console log file.
[[nodiscard]] inline bool is_warning_or_error(const ConsoleLogEntry& entry) {
  return entry.level == "warn" || entry.level == "error";
}

// A JSON array of entries read as a whole: an entry lacking a text field,
// holding one of another type or twice, or anything after the closing
// bracket makes the whole batch unreadable (the decoder's message).
[[nodiscard]] Result<std::vector<ConsoleLogEntry>, std::string> read_console_batch(std::string_view text);

}  // namespace qz::preview

template <>
struct qz::json::RecordTraits<qz::preview::ConsoleLogEntry> {
  using R = preview::ConsoleLogEntry;
  static constexpr std::string_view name = "ConsoleLogEntry";
  static constexpr auto fields = std::make_tuple(field("level", &R::level), field("ts", &R::ts),
                                                 field("msg", &R::msg), field("url", &R::url),
                                                 field("stack", &R::stack));
};
