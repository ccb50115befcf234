/*
 * Turns the free text an analyst model sends back into a report, and a run's event rows into
 * numbered points. The reply is narrowed in steps, from trimmed text to fence content to the
 * outermost braces, and only then read as a report. The steps pass views into the caller's reply,
 * so nothing is copied until a report is built.
 */
#include "duo/analyst/analyst_output.hpp"

#include <string>

#include "core/json/parse.hpp"
#include "core/white_space.hpp"

namespace qz::duo {

namespace {

constexpr std::string_view kFence = "```";

// Expects trimmed text, since a fence is recognised only at the very start and very end. A fenced
// reply without a line break gives an empty view.
std::string_view strip_code_fence(std::string_view text) {
  if (!text.starts_with(kFence)) return text;
  text.remove_prefix(kFence.size());
  const auto line_end = text.find('\n');
  // The fence line may name a language; the object starts on the next line.
  text = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
  while (text.ends_with(kFence)) text.remove_suffix(kFence.size());
  return trim_white_space(text);
}

// Cuts from the first "{" to the last "}", so `Here: {"a":{}} done` gives `{"a":{}}`. Without such
// a pair the text is returned whole and the reader decides.
std::string_view outermost_object(std::string_view text) {
  const auto open = text.find('{');
  const auto close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return text;
  return text.substr(open, close - open + 1);
}

DuoAnalystReport fallback_report(std::string_view reply) {
  DuoAnalystReport report;
  report.headline = std::string(kUnparsedAnalystHeadline);
  report.narrative = clamp_text(reply, 600);
  report.phase_assessment.momentum = "unknown";
  return report;
}

// Stats that are not an object, an absent key and a negative or non-integer value all count as 0.
std::uint32_t diff_count(const json::Value& stats, std::string_view key) {
  const auto* object = stats.as_object();
  const auto* member = object == nullptr ? nullptr : object->find(key);
  if (member == nullptr || !member->is_u64()) return 0;
  return static_cast<std::uint32_t>(*member->as_u64());
}

}  // namespace

DuoAnalystReport parse_analyst_output(std::string_view reply) {
  const std::string_view candidate = outermost_object(strip_code_fence(trim_white_space(reply)));
  auto read = read_duo_analyst_report(candidate);
  // The fallback quotes the whole reply, not the narrowed candidate, and is normalised like a
  // report that was read.
  return normalize_duo_analyst_report(read ? std::move(*read) : fallback_report(reply));
}

std::vector<DuoSeriesPoint> build_duo_turn_series(const std::vector<duo::DuoEventRow>& events) {
  std::vector<DuoSeriesPoint> series;
  for (const auto& event : events) {
    if (event.kind != "turn") continue;
    DuoSeriesPoint point;
    // Numbered by points made so far, not by event position: turn, verdict, turn gives 1 and 2.
    point.turn = static_cast<std::uint32_t>(series.size() + 1);
    point.ts = event.ts;
    if (event.diff_stats_json) {
      if (auto stats = json::parse(*event.diff_stats_json)) {
        point.added = diff_count(*stats, "added");
        point.removed = diff_count(*stats, "removed");
      }
    }
    series.push_back(std::move(point));
  }
  return series;
}

}  // namespace qz::duo
