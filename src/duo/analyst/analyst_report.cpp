/*
 * Decodes the analyst's reply into a report, normalises it and encodes reports, series and
 * snapshot payloads as JSON. Decoding and normalising are separate steps: a freshly read report
 * still holds whatever words and lengths the text had. The normaliser rebuilds the report field by
 * field, sending prose through clamp_text, enumerated words through normalize_choice and lists
 * through one shared template that cleans, filters and caps them. Normalising has no error result;
 * content that does not fit is cut, replaced or dropped. No state is kept between calls.
 */
#include "duo/analyst/analyst_report.hpp"

#include <algorithm>
#include <utility>

#include "core/json/codec.hpp"
#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::duo {

namespace {

// Counted in code points, not bytes. The ellipsis comes on top, so a cut headline is 101 code
// points long.
constexpr std::size_t kHeadlineLimit = 100;
// Applies to each free text but the headline, list items and titles included.
constexpr std::size_t kTextLimit = 600;
// Applies to each list on its own, so strengths and risks may hold six items each.
constexpr std::size_t kListLimit = 6;
constexpr std::uint32_t kScoreCeiling = 100;

std::string clamp(std::string_view text) { return clamp_text(text, kTextLimit); }

// Items are normalised one by one; those left empty are dropped and do not
// take one of the six places.
template <class Item, class Normalise, class Keep>
std::vector<Item> normalise_list(std::vector<Item> items, Normalise normalise, Keep keep) {
  std::vector<Item> kept;
  for (auto& item : items) {
    // Checked before the next item is normalised, so nothing after the sixth kept item is looked
    // at. Of eight items with the second blank, items 1 and 3 to 7 are kept and the eighth is left
    // out.
    if (kept.size() == kListLimit) break;
    Item normalised = normalise(std::move(item));
    // The test sees the normalised item, so a text of white space alone counts as empty.
    if (keep(normalised)) kept.push_back(std::move(normalised));
  }
  return kept;
}

std::vector<std::string> normalize_text_list(std::vector<std::string> items) {
  return normalise_list(
      std::move(items), [](std::string item) { return clamp(item); },
      [](const std::string& item) { return !item.empty(); });
}

// Only an empty title drops a decision. An empty summary stays, and an unlisted outcome becomes
// "unknown" without costing the item its place.
std::vector<DecisionItem> normalize_decision_items(std::vector<DecisionItem> items) {
  return normalise_list(
      std::move(items),
      [](DecisionItem item) {
        return DecisionItem{
            .title = clamp(item.title),
            .outcome = normalize_choice(item.outcome, {"primary", "mentor", "converged", "pending"}, "unknown"),
            .summary = clamp(item.summary)};
      },
      [](const DecisionItem& item) { return !item.title.empty(); });
}

// Both fallbacks belong to their allowed sets, so neither field ends as "unknown": a priority of
// "urgent" becomes "medium" and an unlisted audience becomes "user".
std::vector<Recommendation> normalize_recommendations(std::vector<Recommendation> items) {
  return normalise_list(
      std::move(items),
      [](Recommendation item) {
        return Recommendation{.priority = normalize_choice(item.priority, {"high", "medium", "low"}, "medium"),
                              .action = clamp(item.action),
                              .audience = normalize_choice(item.audience, {"primary", "mentor", "user"}, "user")};
      },
      [](const Recommendation& item) { return !item.action.empty(); });
}

// An unlisted severity falls to the lowest level. A risk without a description is dropped even
// when it carries evidence.
std::vector<Risk> normalize_risks(std::vector<Risk> items) {
  return normalise_list(
      std::move(items),
      [](Risk item) {
        return Risk{.severity = normalize_choice(item.severity, {"high", "medium", "low"}, "low"),
                    .description = clamp(item.description),
                    .evidence = clamp(item.evidence)};
      },
      [](const Risk& item) { return !item.description.empty(); });
}

// The type is unsigned, so only an upper bound is needed: 250 becomes 100 and 0 stays 0.
std::uint32_t clamp_score(std::uint32_t score) { return std::min(score, kScoreCeiling); }

}  // namespace

Result<DuoAnalystReport, std::string> read_duo_analyst_report(std::string_view text) {
  auto report = json::decode_text<DuoAnalystReport>(text);
  // The decoder's error object is reduced to its display text, since this Result carries a plain
  // string as its error.
  if (!report) return fail(report.error().display());
  return std::move(*report);
}

std::string write_duo_analyst_report(const DuoAnalystReport& report) { return json::encode_text(report); }

std::string write_duo_series(const std::vector<DuoSeriesPoint>& series) { return json::encode_text(series); }

std::string write_duo_snapshot_payload(const DuoSnapshotPayload& payload) { return json::encode_text(payload); }

std::string clamp_text(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = trim_white_space(text);
  std::string cut(utf8_leading_characters(trimmed, limit));
  // Comparing byte lengths is enough because cut is a prefix of trimmed: equal length means
  // nothing was left out. With a limit of 3, "abcd" becomes "abc…" while "abc" is returned
  // unchanged.
  if (cut.size() == trimmed.size()) return cut;
  return cut + "…";
}

// The match returns the lowered spelling, so " High " yields "high". Entries of allowed must be
// lower case themselves or they can't match. The fallback is returned as given and need not be one
// of the allowed words.
std::string normalize_choice(std::string_view text, const std::vector<std::string_view>& allowed,
                             std::string_view fallback) {
  std::string lowered = to_unicode_lower(trim_white_space(text));
  if (std::ranges::find(allowed, lowered) != allowed.end()) return lowered;
  return std::string(fallback);
}

// Fills a fresh report instead of editing the one passed in, so a field added to the struct but
// not assigned here would end at its default. The argument is taken by value so that its lists can
// be moved out.
DuoAnalystReport normalize_duo_analyst_report(DuoAnalystReport report) {
  constexpr std::string_view kUnknown = "unknown";
  DuoAnalystReport out;
  // Set regardless of the version the text claimed.
  out.schema_version = 1;
  out.headline = clamp_text(report.headline, kHeadlineLimit);
  out.narrative = clamp(report.narrative);

  auto& phase = report.phase_assessment;
  out.phase_assessment = {
      .current_focus = clamp(phase.current_focus),
      .momentum = normalize_choice(phase.momentum, {"accelerating", "steady", "stalling", "blocked"}, kUnknown),
      .momentum_rationale = clamp(phase.momentum_rationale)};

  auto& health = report.collaboration_health;
  out.collaboration_health = {.score = clamp_score(health.score),
                              .trend = normalize_choice(health.trend, {"improving", "stable", "declining"}, kUnknown),
                              .summary = clamp(health.summary),
                              .friction_points = normalize_text_list(std::move(health.friction_points))};

  auto& quality = report.quality_assessment;
  out.quality_assessment = {
      .score = clamp_score(quality.score),
      .trajectory = normalize_choice(quality.trajectory, {"improving", "flat", "regressing"}, kUnknown),
      .strengths = normalize_text_list(std::move(quality.strengths)),
      .risks = normalize_risks(std::move(quality.risks))};

  auto& repair = report.repair_analysis;
  out.repair_analysis = {
      .summary = clamp(repair.summary),
      .root_cause_patterns = normalize_text_list(std::move(repair.root_cause_patterns)),
      .mentor_effectiveness = normalize_choice(repair.mentor_effectiveness, {"high", "moderate", "low"}, kUnknown),
      .mentor_effectiveness_rationale = clamp(repair.mentor_effectiveness_rationale)};

  auto& improvement = report.improvement_analysis;
  out.improvement_analysis = {.summary = clamp(improvement.summary),
                              .delivered = normalize_text_list(std::move(improvement.delivered)),
                              .prevented_issues = normalize_text_list(std::move(improvement.prevented_issues))};

  out.decisions = normalize_decision_items(std::move(report.decisions));
  out.recommendations = normalize_recommendations(std::move(report.recommendations));
  out.watch_items = normalize_text_list(std::move(report.watch_items));
  out.confidence = clamp_score(report.confidence);
  return out;
}

}  // namespace qz::duo
