#pragma once
// The analyst's reply read into a normalised report, and the per-turn series
// of a run. A reply may come fenced (```json ... ```) or wrapped in prose;
// one that still holds no readable report gives the fallback report, whose
// headline says so and whose narrative is the reply itself. Pure.

#include <string_view>
#include <vector>

#include "duo/analyst/analyst_report.hpp"
#include "duo/store/duo_runs.hpp"

namespace qz::duo {

inline constexpr std::string_view kUnparsedAnalystHeadline = "Analyst output could not be parsed";

[[nodiscard]] DuoAnalystReport parse_analyst_output(std::string_view reply);

// One point per event of kind exactly "turn", numbered from 1; `added` and
// `removed` from the event's diff stats when they are non-negative integers.
[[nodiscard]] std::vector<DuoSeriesPoint> build_duo_turn_series(const std::vector<duo::DuoEventRow>& events);

}  // namespace qz::duo
