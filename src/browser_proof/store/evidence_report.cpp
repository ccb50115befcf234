/*
 * Produces the evidence report of one run from whatever the store still holds. A present
 * report.json is decoded strictly, and if that fails the same text is parsed as plain JSON and
 * converted field by field by compatible_report. Without a report.json, recover_partial_report
 * assembles one from the journey batch files and the run's own record. In both fallbacks the run
 * record only fills what the evidence lacks, and the clock supplies a check time when none is
 * known. Nothing is written back to the store.
 */
#include "browser_proof/store/evidence_report.hpp"

#include <algorithm>
#include <filesystem>
#include <set>

#include "browser_proof/store/bp_enums.hpp"
#include "browser_proof/store/document_reading.hpp"
#include "browser_proof/store/lenient_evidence.hpp"
#include "browser_proof/store/store_paths.hpp"
#include "browser_proof/store/stored_records.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/time/time_text.hpp"
#include "core/white_space.hpp"

namespace qz::browser_proof {
namespace {

namespace stdfs = std::filesystem;
using Text = std::string;

// The one failure of the compatibility reading itself; the caller puts it behind the error of the
// strict reading.
constexpr std::string_view kCompatibilityJourneys = "Evidence report compatibility parse failed: journeys must be an array";

Text now_text(const time::Clock& clock) { return time::rfc3339(clock.now()); }

// Goes through the JSON codec so that the report carries the spelling the codec writes for the run
// type. An absent run, or a type that does not encode as a string, gives nullopt.
std::optional<Text> run_type_text(const std::optional<BpRun>& run) {
  if (!run.has_value()) return std::nullopt;
  const json::Value spelled = json::encode(run->run_type);
  if (spelled.as_string() == nullptr) return std::nullopt;
  return *spelled.as_string();
}

// Returns null for anything but an object, so lookups can be chained without checking the type
// first. The pointer refers into the given value, which must outlive it.
const json::Value* report_member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

// The compatibility reading of an older report value.
Result<BpEvidenceReport, Text> compatible_report(const json::Value& report, std::string_view run_id,
                                                 const std::optional<BpRun>& run, const time::Clock& clock) {
  const json::Value* journeys = report_member(report, "journeys");
  // Journeys are the only required part: a missing or non-array member fails the reading, while an
  // empty array is accepted.
  if (journeys == nullptr || !journeys->is_array()) return fail(Text(kCompatibilityJourneys));
  BpEvidenceReport rebuilt;
  for (const json::Value& journey : *journeys->as_array()) {
    // An entry the lenient reader cannot convert is dropped, so one bad journey does not cost the
    // rest of the report. Findings are treated the same way.
    if (auto converted = read_lenient_evidence_journey(journey)) rebuilt.journeys.push_back(std::move(*converted));
  }
  if (const json::Value* findings = report_member(report, "findings"); findings != nullptr && findings->is_array()) {
    for (const json::Value& finding : *findings->as_array()) {
      if (auto converted = read_lenient_evidence_finding(finding)) rebuilt.findings.push_back(std::move(*converted));
    }
  }
  rebuilt.run_id = evidence_text_field(report, "runId").value_or(Text(run_id));
  // The environment may be a string or an object. For an object, "persona" is taken when it is a
  // string, then "displayName"; {"persona": 3, "displayName": "Staging"} gives "Staging". Any
  // other shape falls through to the run record and then to "unknown".
  const json::Value* environment = report_member(report, "environment");
  if (environment != nullptr && environment->is_string()) {
    rebuilt.environment = *environment->as_string();
  } else if (const json::Value* persona = environment != nullptr ? report_member(*environment, "persona") : nullptr;
             persona != nullptr && persona->is_string()) {
    rebuilt.environment = *persona->as_string();
  } else if (const json::Value* name = environment != nullptr ? report_member(*environment, "displayName") : nullptr;
             name != nullptr && name->is_string()) {
    rebuilt.environment = *name->as_string();
  } else {
    rebuilt.environment = run.has_value() ? run->environment_id : "unknown";
  }
  // For the run type and the commit, the report's own value wins and the run record only fills a
  // gap.
  rebuilt.run_type = evidence_text_field(report, "runType");
  if (!rebuilt.run_type.has_value()) rebuilt.run_type = run_type_text(run);
  rebuilt.commit = evidence_text_field(report, "commit");
  if (!rebuilt.commit.has_value() && run.has_value()) rebuilt.commit = run->commit_tested;

  // A null value that lasts for the whole program, so that g can be a reference in either case;
  // looking up a member in it finds nothing.
  static const json::Value kNothing;
  const json::Value* gateway = report_member(report, "gatewayStatus");
  const json::Value& g = gateway != nullptr && gateway->is_object() ? *gateway : kNothing;
  const json::Value* status = report_member(g, "status");
  const std::string* status_text = status != nullptr ? status->as_string() : nullptr;
  // Only the two exact spellings count. A missing status, another type or a different case gives
  // kUnknown.
  rebuilt.gateway_status.status = status_text != nullptr && *status_text == "healthy"     ? BpHealthStatus::kHealthy
                                  : status_text != nullptr && *status_text == "unhealthy" ? BpHealthStatus::kUnhealthy
                                                                                          : BpHealthStatus::kUnknown;
  // The gateway's own check time is preferred, then the time the report was generated, then the
  // present. The arguments of value_or are evaluated either way, so the clock is read even when
  // its result goes unused.
  rebuilt.gateway_status.checked_at = evidence_text_field(g, "checkedAt")
                                          .value_or(evidence_text_field(report, "generatedAt").value_or(now_text(clock)));
  rebuilt.gateway_status.detail = evidence_text_field(g, "detail");
  if (!rebuilt.gateway_status.detail.has_value()) rebuilt.gateway_status.detail = evidence_text_field(g, "note");

  const json::Value* counts = report_member(report, "counts");
  // "totals" is consulted only when the report has no "counts" member at all.
  if (counts == nullptr) counts = report_member(report, "totals");
  const json::Value* overall = report_member(report, "overallStatus");
  const std::string* overall_text = overall != nullptr ? overall->as_string() : nullptr;
  const auto any_journey = [&](BpJourneyOutcome outcome) {
    return std::ranges::any_of(rebuilt.journeys, [&](const BpEvidenceJourney& j) { return j.status == outcome; });
  };
  // A count is a whole number of 32 bits; anything else counts as absent.
  const auto evidence_count = [](const json::Value* object, std::string_view key) {
    return object != nullptr ? evidence_u32_field(*object, key) : std::nullopt;
  };
  // An absent or unreadable count acts as zero here, so it never decides the overall status.
  const auto positive = [&](std::string_view key) { return evidence_count(counts, key).value_or(0) >= 1; };
  // The first match decides, so the order matters: an explicit outcome, then the counts, then the
  // journeys, then a run-status word. With no usable overallStatus, counts of failed 2 and blocked
  // 1 give failed. The counts come before the journeys because a journey may have been dropped
  // during conversion and would be missed there.
  if (overall_text != nullptr && *overall_text == "passed") {
    rebuilt.overall_status = BpJourneyOutcome::kPassed;
  } else if (overall_text != nullptr && *overall_text == "failed") {
    rebuilt.overall_status = BpJourneyOutcome::kFailed;
  } else if (overall_text != nullptr && *overall_text == "blocked") {
    rebuilt.overall_status = BpJourneyOutcome::kBlocked;
  } else if (positive("failed")) {
    rebuilt.overall_status = BpJourneyOutcome::kFailed;
  } else if (positive("blocked")) {
    rebuilt.overall_status = BpJourneyOutcome::kBlocked;
  } else if (any_journey(BpJourneyOutcome::kFailed)) {
    rebuilt.overall_status = BpJourneyOutcome::kFailed;
  } else if (any_journey(BpJourneyOutcome::kBlocked)) {
    rebuilt.overall_status = BpJourneyOutcome::kBlocked;
  } else if (overall_text != nullptr && json::EnumCodec<BpRunStatus>::from_name(*overall_text).has_value()) {
    // A run that timed out, was cancelled or stopped in one of its phases
    // did not pass, even when nothing it recorded failed.
    rebuilt.overall_status = BpJourneyOutcome::kBlocked;
  } else {
    // Reached when neither counts nor journeys show a failure or a block, and overallStatus is
    // absent, not text or an unknown word.
    rebuilt.overall_status = BpJourneyOutcome::kPassed;
  }
  rebuilt.summary_markdown = evidence_text_field(report, "summaryMarkdown").value_or("summary.md");
  rebuilt.notes = evidence_text_list(report, "notes");
  // Each count stays optional, so one that cannot be read remains absent instead of turning into
  // zero. The figures are the report's own and are not recomputed from the converted journeys.
  if (counts != nullptr) {
    rebuilt.counts = BpEvidenceReportCounts{.total = evidence_count(counts, "total"),
                                            .passed = evidence_count(counts, "passed"),
                                            .failed = evidence_count(counts, "failed"),
                                            .blocked = evidence_count(counts, "blocked"),
                                            .skipped = evidence_count(counts, "skipped")};
  }
  // Set whatever version the older report named, since the value now has the current structure.
  rebuilt.schema_version = 1;
  return rebuilt;
}

// Fills the gaps of a step from a batch file. A step without an index gets its zero-based
// position, so the third one becomes 2, and a step without a status counts as skipped rather than
// passed.
BpEvidenceStep recovered_step(BpPartialEvidenceStep step, std::size_t position) {
  BpEvidenceStep converted;
  converted.index = step.index.value_or(static_cast<std::uint32_t>(position));
  converted.description = step.description.value_or("Runner step");
  converted.status = step.status.value_or(BpStepOutcome::kSkipped);
  converted.screenshots = std::move(step.screenshots);
  // The single screenshot joins the list before it is moved from below; the other way round, the
  // list would get a moved-from string.
  if (step.screenshot.has_value()) add_evidence_text(converted.screenshots, *step.screenshot);
  converted.screenshot = std::move(step.screenshot);
  converted.screen = std::move(step.screen);
  converted.function_name = std::move(step.function_name);
  converted.ui_targets = std::move(step.ui_targets);
  converted.selector = std::move(step.selector);
  converted.expected = std::move(step.expected);
  converted.actual = std::move(step.actual);
  converted.failure_reason = std::move(step.failure_reason);
  converted.browser_log_refs = std::move(step.browser_log_refs);
  converted.console_log_refs = std::move(step.console_log_refs);
  converted.network_log_refs = std::move(step.network_log_refs);
  converted.db_log_refs = std::move(step.db_log_refs);
  converted.detail = std::move(step.detail);
  return converted;
}

// Converts one journey of a batch file, or gives nullopt when it has neither "journey_id" nor
// "id", since nothing could then match it to the run record. A missing status becomes blocked, so
// that an unfinished journey is not taken for a passed one.
std::optional<BpEvidenceJourney> recovered_journey(BpPartialEvidenceJourney journey) {
  if (!journey.journey_id.has_value() && !journey.id.has_value()) return std::nullopt;
  BpEvidenceJourney converted;
  converted.journey_id = journey.journey_id.has_value() ? *journey.journey_id : *journey.id;
  converted.status = journey.status.value_or(BpJourneyOutcome::kBlocked);
  // The detail is only a starting value; a step with a non-blank actual text replaces it below.
  converted.actual_result = journey.detail.value_or("");
  converted.screenshots = std::move(journey.screenshots);
  // The journey's expected text is the first non-blank one among its steps, and the actual text is
  // the last. Expected texts "", "Cart shows 1", "Order paid" give "Cart shows 1"; actual texts
  // "Cart shows 1", " ", "Error page" give "Error page".
  for (std::size_t k = 0; k < journey.steps.size(); ++k) {
    BpEvidenceStep step = recovered_step(std::move(journey.steps[k]), k);
    if (converted.expected_result.empty() && step.expected.has_value() && !trim_white_space(*step.expected).empty()) {
      converted.expected_result = *step.expected;
    }
    if (step.actual.has_value() && !trim_white_space(*step.actual).empty()) converted.actual_result = *step.actual;
    // The step's list already holds its single screenshot, added by recovered_step, so this loop
    // covers both. It must run before the step is moved into the journey.
    for (const Text& shot : step.screenshots) add_evidence_text(converted.screenshots, shot);
    converted.steps.push_back(std::move(step));
  }
  converted.console_error_count = journey.console_error_count.value_or(0);
  converted.failed_network_count = journey.failed_network_count.value_or(0);
  converted.handoff_prompt = journey.handoff_prompt.value_or("");
  converted.suspected_failure_class = journey.suspected_failure_class;
  converted.failed_requests = std::move(journey.failed_requests);
  converted.console_log = std::move(journey.console_log);
  converted.network_log = std::move(journey.network_log);
  converted.dom_snapshot = std::move(journey.dom_snapshot);
  converted.source_file_hints = std::move(journey.source_file_hints);
  return converted;
}

// A blocked journey maps to a skipped step. The final return covers a value outside the named
// outcomes; leaving out a default case lets compilers warn when an outcome is added.
BpStepOutcome step_of(BpJourneyOutcome outcome) {
  switch (outcome) {
    case BpJourneyOutcome::kPassed: return BpStepOutcome::kPassed;
    case BpJourneyOutcome::kFailed: return BpStepOutcome::kFailed;
    case BpJourneyOutcome::kBlocked: return BpStepOutcome::kSkipped;
  }
  return BpStepOutcome::kSkipped;
}

std::string_view outcome_word(BpJourneyOutcome outcome) {
  switch (outcome) {
    case BpJourneyOutcome::kPassed: return "passed";
    case BpJourneyOutcome::kFailed: return "failed";
    case BpJourneyOutcome::kBlocked: return "blocked";
  }
  return "blocked";
}

// A journey the run's summary recorded but no batch file holds.
BpEvidenceJourney summary_journey(const BpJourneyResult& result, const BpRun& run) {
  BpEvidenceJourney journey;
  journey.journey_id = result.journey_id;
  journey.status = result.status;
  // The summary keeps no times for a single journey, so those of the whole run are used.
  journey.started_at = run.started_at.value_or("");
  journey.finished_at = run.finished_at.value_or("");
  journey.expected_result = "See the active journey definition in the Catalogue.";
  journey.actual_result =
      "Run summary recorded this journey as " + Text(outcome_word(result.status)) + " before final report generation.";
  journey.suspected_failure_class = result.suspected_failure_class;
  for (const BpRunStepEvent& event : run.step_timeline) {
    if (event.journey_id != result.journey_id) continue;
    BpEvidenceStep step;
    // Taken before the step is appended, so the steps are numbered 0, 1, 2 within this journey,
    // however far apart its events lie in the run's timeline.
    step.index = static_cast<std::uint32_t>(journey.steps.size());
    step.description = event.label;
    // Events that are neither a pass nor a fail, screenshots among them, become skipped steps.
    step.status = event.kind == BpRunStepEventKind::kPass   ? BpStepOutcome::kPassed
                  : event.kind == BpRunStepEventKind::kFail ? BpStepOutcome::kFailed
                                                            : BpStepOutcome::kSkipped;
    step.detail = event.detail.value_or(
        "Recovered from the live run timeline because the detailed evidence report was not written before timeout.");
    if (event.ref.has_value()) {
      add_evidence_text(journey.screenshots, *event.ref);
      if (event.kind == BpRunStepEventKind::kScreenshot) {
        step.screenshot = *event.ref;
        add_evidence_text(step.screenshots, *event.ref);
      }
    }
    journey.steps.push_back(std::move(step));
  }
  // Without any event for the journey, one step is made from the result itself, so the journey is
  // never shown without steps.
  if (journey.steps.empty()) {
    BpEvidenceStep step;
    step.description = "Run result recorded before timeout";
    step.status = step_of(result.status);
    step.detail = "The run summary contains this journey result, but no detailed journey batch was written before timeout.";
    journey.steps.push_back(std::move(step));
  }
  return journey;
}

// Builds a report when report.json is absent. An empty optional means that there is nothing to
// recover and is not an error; a failure means that batch files exist but could not be listed,
// read or parsed.
Result<std::optional<BpEvidenceReport>, Text> recover_partial_report(const stdfs::path& evidence,
                                                                     std::string_view project_path,
                                                                     std::string_view run_id,
                                                                     const time::Clock& clock) {
  const stdfs::path folder = evidence / "journeys";
  std::error_code error;
  if (!stdfs::is_directory(folder, error)) return std::optional<BpEvidenceReport>();
  std::vector<stdfs::path> batches;
  stdfs::directory_iterator entries(folder, error);
  if (error) return fail("Failed to list partial journey evidence: " + IoError::from_errno(error.value()).display());
  for (const auto& entry : entries) {
    if (entry.path().extension() == ".json") batches.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting keeps the journeys in the same order from one call
  // to the next. Names compare as text: "batch-10.json" comes before "batch-2.json".
  std::ranges::sort(batches);
  std::vector<BpEvidenceJourney> journeys;
  for (const stdfs::path& batch : batches) {
    auto text = read_store_text(batch);
    if (!text.has_value()) return fail("Failed to read partial journey evidence '" + batch.string() + "': " + text.error());
    // Decoded into the partial records, whose fields may be missing, but the file must still be
    // valid JSON holding an array. One bad batch fails the whole recovery and is named in the
    // error.
    auto decoded = json::decode_text<std::vector<BpPartialEvidenceJourney>>(*text, kStoredDocumentReading);
    if (!decoded.has_value()) {
      return fail("Failed to parse partial journey evidence '" + batch.string() + "': " + decoded.error().display());
    }
    for (BpPartialEvidenceJourney& journey : *decoded) {
      if (auto converted = recovered_journey(std::move(journey))) journeys.push_back(std::move(*converted));
    }
  }
  // Checked before the run record is read, so a run that has only summary results and no usable
  // batch journey gives no report.
  if (journeys.empty()) return std::optional<BpEvidenceReport>();

  const std::optional<BpRun> run = find_bp_run(project_path, run_id);
  if (run.has_value()) {
    std::set<Text> seen;
    for (const BpEvidenceJourney& journey : journeys) seen.insert(journey.journey_id);
    for (const BpJourneyResult& result : run->journey_results) {
      // insert reports whether the id was new, so this skips journeys a batch already holds as
      // well as repeats in the summary. With A and B in the batches and B, C, C in the summary, a
      // single C is added.
      if (!seen.insert(result.journey_id).second) continue;
      journeys.push_back(summary_journey(result, *run));
    }
  }

  BpEvidenceReport report;
  report.run_id = Text(run_id);
  report.schema_version = 1;
  report.environment = run.has_value() ? run->environment_id : "unknown";
  report.run_type = run_type_text(run);
  if (run.has_value()) report.commit = run->commit_tested;
  // The health is unknown because it is not taken from the batches, and the check time is the
  // moment of this reading.
  report.gateway_status = BpEnvHealth{.status = BpHealthStatus::kUnknown,
                                      .checked_at = now_text(clock),
                                      .detail = "Partial evidence read from journey batch files; final report.json was not written."};
  std::uint32_t passed = 0;
  std::uint32_t failed = 0;
  std::uint32_t blocked = 0;
  // Counts after the summary journeys have joined, so they are included. Three passed and one
  // blocked give a total of 4 and an overall status of blocked; passed requires both other counts
  // to be zero.
  for (const BpEvidenceJourney& journey : journeys) {
    passed += journey.status == BpJourneyOutcome::kPassed ? 1 : 0;
    failed += journey.status == BpJourneyOutcome::kFailed ? 1 : 0;
    blocked += journey.status == BpJourneyOutcome::kBlocked ? 1 : 0;
  }
  report.overall_status = blocked > 0  ? BpJourneyOutcome::kBlocked
                          : failed > 0 ? BpJourneyOutcome::kFailed
                                       : BpJourneyOutcome::kPassed;
  report.summary_markdown = "journeys/";
  // Moved only now, because the counting above still needs the list.
  report.journeys = std::move(journeys);
  report.notes = {"Partial evidence recovered from journey batch files because report.json is missing."};
  report.counts = BpEvidenceReportCounts{.total = passed + failed + blocked, .passed = passed, .failed = failed,
                                         .blocked = blocked};
  return std::optional<BpEvidenceReport>(std::move(report));
}

}  // namespace

// Three results are possible: a report, an empty optional when neither report.json nor a usable
// batch exists, or an error text. A present report.json that cannot be read or converted is an
// error and does not lead to the batch files.
Result<std::optional<BpEvidenceReport>, Text> read_bp_evidence_report(std::string_view project_path,
                                                                      std::string_view run_id,
                                                                      const time::Clock& clock) {
  // Must come before the id is used as a path component.
  QZ_TRY_VOID(check_browser_proof_id(run_id));
  const stdfs::path evidence = browser_proof_store(project_path) / "evidence" / Text(run_id);
  const stdfs::path path = evidence / "report.json";
  if (!store_file_present(path)) return recover_partial_report(evidence, project_path, run_id, clock);

  auto text = read_store_text(path);
  if (!text.has_value()) return fail("Failed to read evidence report: " + text.error());
  auto strict = json::decode_text<BpEvidenceReport>(*text, kStoredDocumentReading);
  if (strict.has_value()) return std::optional<BpEvidenceReport>(std::move(*strict));
  // Keeps the strict error, so that a failure of both readings shows why each one refused the
  // text.
  const Text prefix = "Failed to parse evidence report: " + strict.error().display() + "; compatibility parse also failed: ";
  // Uses the same options as the strict decode, so both readings accept the same number forms and
  // echo refused text alike. Text that is not JSON at all fails here again.
  auto value = json::parse(*text, kStoredDocumentReading);
  if (!value.has_value()) return fail(prefix + value.error().display());
  auto rebuilt = compatible_report(*value, run_id, find_bp_run(project_path, run_id), clock);
  if (!rebuilt.has_value()) return fail(prefix + rebuilt.error());
  return std::optional<BpEvidenceReport>(std::move(*rebuilt));
}

}  // namespace qz::browser_proof
