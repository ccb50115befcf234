/*
 * Defines the report as plain structs and maps each one to JSON through a RecordTraits
 * specialisation at the end. Text is read into a DuoAnalystReport, normalised, and then written on
 * its own or inside a DuoSnapshotPayload next to the series. Enumerated fields are strings, not
 * enums, so that an unexpected word survives decoding and is replaced during normalising. Keys of
 * the report records are optional through with_default, while the series and payload records
 * declare theirs without it. A new field needs its struct member, its traits entry and its line in
 * the normaliser.
 */
#pragma once
// The analyst's verdict on a duo run, the per-turn series of the run and the
// payload of "duo:snapshot". The reader takes any text in the enumerated
// fields, skips keys it does not know and leaves missing keys at their
// defaults; null, a wrong type, a repeated known key, a u32 that is not a
// plain non-negative integer literal, or trailing text fail the whole read.
// normalize_duo_analyst_report brings a read report into the form the
// interface relies on: version 1, clamped texts, closed value sets, lists of
// at most six non-empty items, scores and confidence at most 100.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::duo {

// Its enumerated word is momentum; the other two are free text clamped by the normaliser.
struct PhaseAssessment {
  std::string current_focus;
  // After normalising: "accelerating", "steady", "stalling", "blocked" or "unknown". An empty
  // string, as left by a missing key, also becomes "unknown".
  std::string momentum;
  std::string momentum_rationale;
  friend bool operator==(const PhaseAssessment&, const PhaseAssessment&) = default;
};

// A missing score reads as 0, which can't be told apart from a score of 0 that the text really
// gave.
struct CollaborationHealth {
  std::uint32_t score = 0;
  // After normalising: "improving", "stable", "declining" or "unknown". The words differ from
  // those of QualityAssessment::trajectory.
  std::string trend;
  std::string summary;
  std::vector<std::string> friction_points;
  friend bool operator==(const CollaborationHealth&, const CollaborationHealth&) = default;
};

// Kept by the normaliser only when description is not empty; evidence may be empty.
struct Risk {
  // After normalising: "high", "medium" or "low", with "low" for anything else.
  std::string severity;
  std::string description;
  std::string evidence;
  friend bool operator==(const Risk&, const Risk&) = default;
};

// Holds its own score, independent of the one in CollaborationHealth; no code here derives one
// from the other.
struct QualityAssessment {
  std::uint32_t score = 0;
  // After normalising: "improving", "flat", "regressing" or "unknown".
  std::string trajectory;
  std::vector<std::string> strengths;
  std::vector<Risk> risks;
  friend bool operator==(const QualityAssessment&, const QualityAssessment&) = default;
};

// The two summaries are clamped separately, and the rating in between is the only enumerated word.
struct RepairAnalysis {
  std::string summary;
  std::vector<std::string> root_cause_patterns;
  // After normalising: "high", "moderate", "low" or "unknown". The middle word is "moderate", so
  // "medium", valid for a risk or a priority, turns into "unknown" here.
  std::string mentor_effectiveness;
  std::string mentor_effectiveness_rationale;
  friend bool operator==(const RepairAnalysis&, const RepairAnalysis&) = default;
};

// Has no enumerated field: normalising only clamps the summary and cleans the two lists.
struct ImprovementAnalysis {
  std::string summary;
  std::vector<std::string> delivered;
  std::vector<std::string> prevented_issues;
  friend bool operator==(const ImprovementAnalysis&, const ImprovementAnalysis&) = default;
};

// Identified by its title, without which the normaliser drops the whole item.
struct DecisionItem {
  std::string title;
  // After normalising: "primary", "mentor", "converged", "pending" or "unknown".
  std::string outcome;
  std::string summary;
  friend bool operator==(const DecisionItem&, const DecisionItem&) = default;
};

// Kept by the normaliser only when action is not empty. Its two enumerated fields have ordinary
// members of their sets as fallbacks, not "unknown".
struct Recommendation {
  // After normalising: "high", "medium" or "low", with "medium" for anything else.
  std::string priority;
  std::string action;
  // After normalising: "primary", "mentor" or "user", with "user" for anything else.
  std::string audience;
  friend bool operator==(const Recommendation&, const Recommendation&) = default;
};

// The root record. Since each key has a default, the text "{}" reads successfully; normalising it
// then gives version 1, empty texts and lists, zero scores and the fallback "unknown" in the
// top-level assessments.
struct DuoAnalystReport {
  // Stays 0 when the text has no such key; normalising sets 1 in either case.
  std::uint32_t schema_version = 0;
  std::string headline;
  std::string narrative;
  PhaseAssessment phase_assessment;
  CollaborationHealth collaboration_health;
  QualityAssessment quality_assessment;
  RepairAnalysis repair_analysis;
  ImprovementAnalysis improvement_analysis;
  std::vector<DecisionItem> decisions;
  std::vector<Recommendation> recommendations;
  std::vector<std::string> watch_items;
  std::uint32_t confidence = 0;
  friend bool operator==(const DuoAnalystReport&, const DuoAnalystReport&) = default;
};

// One entry of the series, which is computed from the run's events and not taken from the model's
// reply.
struct DuoSeriesPoint {
  std::uint32_t turn = 0;
  std::int64_t ts = 0;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  // Optional, so that a point without a stance stays distinct from one whose stance is an empty
  // string.
  std::optional<std::string> stance;
  double cost_usd = 0.0;
  friend bool operator==(const DuoSeriesPoint&, const DuoSeriesPoint&) = default;
};

// What the windows receive after an analysis. Narrative appears twice, here and inside report;
// analyze_duo_run fills both from the same report.
struct DuoSnapshotPayload {
  std::string run_id;
  // Unix milliseconds, the same value as in the stored snapshot row.
  std::int64_t ts = 0;
  std::string narrative;
  DuoAnalystReport report;
  std::vector<DuoSeriesPoint> series;
  double analyst_cost_usd = 0.0;
};

// Not normalised; the error text is the JSON reader's.
[[nodiscard]] Result<DuoAnalystReport, std::string> read_duo_analyst_report(std::string_view text);
[[nodiscard]] std::string write_duo_analyst_report(const DuoAnalystReport& report);
[[nodiscard]] std::string write_duo_series(const std::vector<DuoSeriesPoint>& series);
[[nodiscard]] std::string write_duo_snapshot_payload(const DuoSnapshotPayload& payload);

// Trimmed of Unicode white space; beyond `limit` code points, the first
// `limit` followed by "…".
[[nodiscard]] std::string clamp_text(std::string_view text, std::size_t limit);
// Trimmed and lower-cased; `fallback` unless it is one of `allowed`.
[[nodiscard]] std::string normalize_choice(std::string_view text, const std::vector<std::string_view>& allowed,
                                           std::string_view fallback);
// Expects a report that was already decoded and can't fail. Out-of-range values are replaced
// without a trace, so a caller who needs the raw words must keep its own copy.
[[nodiscard]] DuoAnalystReport normalize_duo_analyst_report(DuoAnalystReport report);

}  // namespace qz::duo

// The specialisations stand outside qz::duo because RecordTraits belongs to qz::json. They must be
// declared before any code that encodes or decodes these types, so they live in the header beside
// the structs. The camelCase keys are the wire format of stored and pushed reports; renaming a C++
// member is harmless, while renaming a key changes that format.
template <>
struct qz::json::RecordTraits<qz::duo::PhaseAssessment> {
  using R = duo::PhaseAssessment;
  static constexpr std::string_view name = "PhaseAssessment";
  static constexpr auto fields = std::make_tuple(field("currentFocus", &R::current_focus).with_default(),
                                                 field("momentum", &R::momentum).with_default(),
                                                 field("momentumRationale", &R::momentum_rationale).with_default());
};

template <>
struct qz::json::RecordTraits<qz::duo::CollaborationHealth> {
  using R = duo::CollaborationHealth;
  static constexpr std::string_view name = "CollaborationHealth";
  static constexpr auto fields = std::make_tuple(
      field("score", &R::score).with_default(), field("trend", &R::trend).with_default(),
      field("summary", &R::summary).with_default(), field("frictionPoints", &R::friction_points).with_default());
};

// Declared ahead of QualityAssessment, whose risks list holds this record.
template <>
struct qz::json::RecordTraits<qz::duo::Risk> {
  using R = duo::Risk;
  static constexpr std::string_view name = "Risk";
  static constexpr auto fields = std::make_tuple(field("severity", &R::severity).with_default(),
                                                 field("description", &R::description).with_default(),
                                                 field("evidence", &R::evidence).with_default());
};

template <>
struct qz::json::RecordTraits<qz::duo::QualityAssessment> {
  using R = duo::QualityAssessment;
  static constexpr std::string_view name = "QualityAssessment";
  static constexpr auto fields =
      std::make_tuple(field("score", &R::score).with_default(), field("trajectory", &R::trajectory).with_default(),
                      field("strengths", &R::strengths).with_default(), field("risks", &R::risks).with_default());
};

template <>
struct qz::json::RecordTraits<qz::duo::RepairAnalysis> {
  using R = duo::RepairAnalysis;
  static constexpr std::string_view name = "RepairAnalysis";
  static constexpr auto fields = std::make_tuple(
      field("summary", &R::summary).with_default(), field("rootCausePatterns", &R::root_cause_patterns).with_default(),
      field("mentorEffectiveness", &R::mentor_effectiveness).with_default(),
      field("mentorEffectivenessRationale", &R::mentor_effectiveness_rationale).with_default());
};

template <>
struct qz::json::RecordTraits<qz::duo::ImprovementAnalysis> {
  using R = duo::ImprovementAnalysis;
  static constexpr std::string_view name = "ImprovementAnalysis";
  static constexpr auto fields =
      std::make_tuple(field("summary", &R::summary).with_default(), field("delivered", &R::delivered).with_default(),
                      field("preventedIssues", &R::prevented_issues).with_default());
};

template <>
struct qz::json::RecordTraits<qz::duo::DecisionItem> {
  using R = duo::DecisionItem;
  static constexpr std::string_view name = "DecisionItem";
  static constexpr auto fields =
      std::make_tuple(field("title", &R::title).with_default(), field("outcome", &R::outcome).with_default(),
                      field("summary", &R::summary).with_default());
};

template <>
struct qz::json::RecordTraits<qz::duo::Recommendation> {
  using R = duo::Recommendation;
  static constexpr std::string_view name = "Recommendation";
  static constexpr auto fields =
      std::make_tuple(field("priority", &R::priority).with_default(), field("action", &R::action).with_default(),
                      field("audience", &R::audience).with_default());
};

// Comes after the traits of the records it nests, so each of them is already specialised when this
// one is used.
template <>
struct qz::json::RecordTraits<qz::duo::DuoAnalystReport> {
  using R = duo::DuoAnalystReport;
  static constexpr std::string_view name = "DuoAnalystReport";
  static constexpr auto fields = std::make_tuple(
      field("schemaVersion", &R::schema_version).with_default(), field("headline", &R::headline).with_default(),
      field("narrative", &R::narrative).with_default(), field("phaseAssessment", &R::phase_assessment).with_default(),
      field("collaborationHealth", &R::collaboration_health).with_default(),
      field("qualityAssessment", &R::quality_assessment).with_default(),
      field("repairAnalysis", &R::repair_analysis).with_default(),
      field("improvementAnalysis", &R::improvement_analysis).with_default(),
      field("decisions", &R::decisions).with_default(), field("recommendations", &R::recommendations).with_default(),
      field("watchItems", &R::watch_items).with_default(), field("confidence", &R::confidence).with_default());
};

// No entry has with_default here, unlike in the report records.
template <>
struct qz::json::RecordTraits<qz::duo::DuoSeriesPoint> {
  using R = duo::DuoSeriesPoint;
  static constexpr std::string_view name = "DuoSeriesPoint";
  static constexpr auto fields =
      std::make_tuple(field("turn", &R::turn), field("ts", &R::ts), field("added", &R::added),
                      field("removed", &R::removed), field("stance", &R::stance), field("costUsd", &R::cost_usd));
};

// The report is nested as a JSON object, not as an encoded string, through the DuoAnalystReport
// traits above.
template <>
struct qz::json::RecordTraits<qz::duo::DuoSnapshotPayload> {
  using R = duo::DuoSnapshotPayload;
  static constexpr std::string_view name = "DuoSnapshotPayload";
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("ts", &R::ts), field("narrative", &R::narrative), field("report", &R::report),
      field("series", &R::series), field("analystCostUsd", &R::analyst_cost_usd));
};
