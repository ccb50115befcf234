#pragma once
// Which log lines count as errors and how they group: a source's own error
// patterns (or the defaults), a matching line with its stack-trace
// continuation lines, the severity of a line, and the per-fingerprint groups
// one source read produces.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/text_regex.hpp"

namespace qz::monitor {

enum class Severity : std::uint8_t { kWarning, kError, kCritical };
[[nodiscard]] std::string_view severity_text(Severity severity);
// The level a log service reported wins; otherwise "fatal", "panic" or
// "critical" in the first line make it critical, anything else an error.
[[nodiscard]] Severity classify_severity(std::string_view first_line, std::optional<std::string_view> level);

struct LogLine {
  std::string message;
  std::string source;
  std::optional<std::string> level;
};

struct EventGroup {
  std::string fingerprint;
  std::string title;   // trimmed first line of the first occurrence, 200 characters at most
  std::string sample;  // latest occurrence, 2000 characters at most
  std::string source;
  std::uint64_t count = 0;
  Severity severity = Severity::kError;
};

class EventAggregator {
 public:
  explicit EventAggregator(std::string scope_key) : scope_key_(std::move(scope_key)) {}
  void add(const LogLine& line);
  [[nodiscard]] std::uint64_t total() const { return total_; }
  // Every group once, by fingerprint.
  [[nodiscard]] std::vector<EventGroup> into_groups() &&;

 private:
  std::string scope_key_;
  std::map<std::string, EventGroup> groups_;
  std::uint64_t total_ = 0;
};

struct ErrorPatternSet {
  std::vector<TextRegex> patterns;
  std::vector<std::string> warnings;  // one per custom pattern that did not compile
  // No pattern can match across a line break (the defaults), so the text may
  // be searched whole instead of line by line.
  bool single_line = false;
};

// The custom patterns that compile; the defaults when none does.
[[nodiscard]] ErrorPatternSet compile_error_patterns(const std::vector<std::string>& custom);

// Adds one line per match (with its continuation lines) and returns how many.
// A match that hit the regex limits counts as none and adds one warning.
std::uint64_t match_log_text(std::string_view text, const ErrorPatternSet& patterns, std::size_t context_lines,
                             std::string_view source, EventAggregator& aggregator,
                             std::vector<std::string>* warnings = nullptr);

}  // namespace qz::monitor
