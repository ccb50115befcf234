/*
 * Turns raw log text into counted error groups. compile_error_patterns prepares the expressions,
 * match_log_text walks the text with them and hands each matching line, joined with its
 * continuation lines, to an EventAggregator. The aggregator derives a severity and a fingerprint
 * per event and folds events with the same fingerprint into one group. The groups are taken out
 * once at the end, which empties the aggregator.
 */
#include "monitor/log_events.hpp"

#include <fmt/core.h>

#include "core/panic/panic.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "monitor/fingerprint.hpp"
#include "monitor/quoted_text.hpp"

namespace qz::monitor {
namespace {

// Changes only A to Z, so bytes of multi-byte characters pass through untouched; enough for the
// level names it is compared with.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An empty line ends a stack trace, while a line holding just a space continues it. Unindented "at
// main" and "... 12 more" also count as trace lines.
bool is_continuation(std::string_view line) {
  if (line.empty()) return false;
  if (line.front() == '\t' || line.front() == ' ') return true;
  return line.size() >= 3 && (line.starts_with("at ") || line.starts_with("..."));
}

std::string_view first_line_of(std::string_view message) {
  return message.substr(0, std::min(message.find('\n'), message.size()));
}

}  // namespace

// The error case leaves the switch to share the final return, which also gives a value outside the
// enum a text.
std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::kWarning:
      return "warning";
    case Severity::kCritical:
      return "critical";
    case Severity::kError:
      break;
  }
  return "error";
}

// A level outside the lists, such as "info", does not decide: the words of the line do, as if no
// level had come. Warning can come only from a level, never from the text.
Severity classify_severity(std::string_view first_line, std::optional<std::string_view> level) {
  if (level.has_value() && !level->empty()) {
    const std::string lowered = ascii_lower(*level);
    if (lowered == "warn" || lowered == "warning") return Severity::kWarning;
    if (lowered == "error") return Severity::kError;
    if (lowered == "critical" || lowered == "fatal" || lowered == "alert" || lowered == "emergency") {
      return Severity::kCritical;
    }
  }
  // The words are found as substrings, so "panicked" also makes the line critical.
  const std::string lowered = to_unicode_lower(first_line);
  for (const char* word : {"fatal", "panic", "critical"}) {
    if (lowered.find(word) != std::string::npos) return Severity::kCritical;
  }
  return Severity::kError;
}

// Counts every occurrence in total_, also when it joins an existing group. The scope key takes the
// environment's place in the fingerprint, so aggregators with different keys give the same message
// different fingerprints.
void EventAggregator::add(const LogLine& line) {
  ++total_;
  const std::string_view first = first_line_of(line.message);
  const Severity severity = classify_severity(first, line.level);
  std::string fingerprint = message_fingerprint(scope_key_, line.message);
  std::string sample(cut_characters(line.message, 2000));
  auto found = groups_.find(fingerprint);
  if (found != groups_.end()) {
    EventGroup& group = found->second;
    ++group.count;
    // A group's severity can only rise; std::max relies on the enum listing warning, error and
    // critical in that order. Sample and source follow the newest event, while the title stays
    // that of the first.
    group.severity = std::max(group.severity, severity);
    group.sample = std::move(sample);
    group.source = line.source;
    return;
  }
  // The fingerprint is copied into the group here because the original is moved into the map key
  // below.
  EventGroup group{.fingerprint = fingerprint,
                   .title = std::string(cut_characters(trim_white_space(first), 200)),
                   .sample = std::move(sample),
                   .source = line.source,
                   .count = 1,
                   .severity = severity};
  groups_.emplace(std::move(fingerprint), std::move(group));
}

// Callable only on an rvalue, since the groups are moved out. They come in the map's ascending
// fingerprint order, and total() keeps its value.
std::vector<EventGroup> EventAggregator::into_groups() && {
  std::vector<EventGroup> out;
  out.reserve(groups_.size());
  for (auto& [fingerprint, group] : groups_) out.push_back(std::move(group));
  groups_.clear();
  return out;
}

ErrorPatternSet compile_error_patterns(const std::vector<std::string>& custom) {
  ErrorPatternSet set;
  for (const auto& pattern : custom) {
    auto compiled = TextRegex::compile(pattern);
    if (compiled.has_value()) {
      set.patterns.push_back(std::move(*compiled));
    } else {
      set.warnings.push_back(fmt::format("invalid error pattern {}: {}", quoted_value(pattern), compiled.error()));
    }
  }
  // Reached both with no custom patterns and when all of them failed; in the second case their
  // warnings stay in the set. "panic" has no closing word boundary, so "panicked" matches, whereas
  // "errors" does not match ERROR.
  if (set.patterns.empty()) {
    // The seven defaults as one expression, the shared word start and case
    // rule taken out front: a line is scanned once, and most positions fail
    // at the word boundary before any letter is compared.
    static const std::string kCombined =
        R"((?i)\b(?:ERROR\b|FATAL\b|CRITICAL\b|panic|Traceback\b|Unhandled\b|Exception\b))";
    auto compiled = TextRegex::compile(kCombined);
    if (!compiled.has_value()) QZ_PANIC("default error patterns: {}", compiled.error());
    set.patterns.push_back(std::move(*compiled));
    set.single_line = true;
  }
  return set;
}

// Works through `text` from one match to the next. With "ERROR a\n  at b\nok" and a context of 5,
// the match at 0 absorbs the line at 8, "ok" at 15 ends the run, and one event is added.
std::uint64_t match_log_text(std::string_view text, const ErrorPatternSet& patterns, std::size_t context_lines,
                             std::string_view source, EventAggregator& aggregator, std::vector<std::string>* warnings) {
  std::uint64_t added = 0;
  bool limit_hit = false;
  const auto line_end = [&](std::size_t start) { return std::min(text.find('\n', start), text.size()); };
  const auto line_at = [&](std::size_t start) {
    std::string_view line = text.substr(start, line_end(start) - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  };
  // The start of the next line that matches, at or after `from`.
  const auto next_match = [&](std::size_t from) -> std::optional<std::size_t> {
    if (patterns.single_line) {
      const auto found = patterns.patterns.front().find(text, from, &limit_hit);
      if (!found.has_value()) return std::nullopt;
      // Steps back from the match to the start of its line. In "ok\nERROR x" the match at 3 finds
      // the line break at 2 and yields 3. If no break lies at or after `from`, the match is on the
      // line that begins at `from`.
      const auto newline = text.rfind('\n', *found == 0 ? 0 : *found - 1);
      return newline == std::string_view::npos || newline < from ? from : newline + 1;
    }
    // Custom patterns see one line at a time, so they cannot match across a break. The first
    // pattern that matches settles the line, which therefore counts once.
    for (std::size_t start = from; start < text.size(); start = line_end(start) + 1) {
      const std::string_view line = line_at(start);
      for (const auto& pattern : patterns.patterns) {
        if (pattern.search(line, &limit_hit)) return start;
      }
    }
    return std::nullopt;
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto start = next_match(at);
    if (!start.has_value()) break;
    std::string message(line_at(*start));
    // May end up one past the end of the text when the last line has no line break, so the loops
    // compare with text.size() before reading.
    std::size_t next = line_end(*start) + 1;
    for (std::size_t absorbed = 0; absorbed < context_lines && next < text.size(); ++absorbed) {
      const std::string_view line = line_at(next);
      if (!is_continuation(line)) break;
      message += '\n';
      message += line;
      next = line_end(next) + 1;
    }
    aggregator.add(LogLine{.message = std::move(message), .source = std::string(source), .level = std::nullopt});
    ++added;
    // Continues after the absorbed lines, so a trace line that itself contains an error word does
    // not become a second event.
    at = next;
  }
  // The flag is shared by the whole call, so at most one warning is added however often the limit
  // was hit.
  if (limit_hit && warnings != nullptr) {
    warnings->push_back(fmt::format("{}: an error pattern hit its match limit; the line was skipped", source));
  }
  return added;
}

}  // namespace qz::monitor
