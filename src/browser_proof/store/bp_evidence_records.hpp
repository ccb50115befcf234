/*
 * Holds evidence in two shapes, a finished report and the journeys of an interrupted run, as plain
 * value structs, each paired with a RecordTraits specialisation that maps members to JSON keys. A
 * report contains journeys, a journey contains steps and failed requests, and findings sit beside
 * the journeys and refer to them by id. The partial shape makes its single values optional, so an
 * absent one can be told from zero or empty text. Nested records are held by value, so copying a
 * report copies its lists too. Inner types are declared before the outer ones that contain them.
 */
#pragma once
// The evidence report a browser-proof run left in evidence/<runId>/report.json:
// its journeys with their steps and failed requests, the findings it raised,
// its counts and what ran it. Read and written by the same rules as the run
// and finding records.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browser_proof/store/bp_enums.hpp"
#include "browser_proof/store/bp_result_records.hpp"
#include "core/json/record.hpp"

namespace qz::browser_proof {

// Shared by the finished and the partial journey, so a change here alters both formats. Its fields
// are plain values in both, which means that the partial shape does not make the parts of a single
// request optional.
struct BpFailedRequest {
  std::string url = {};
  std::string method = {};
  // Unsigned and not optional, so a default-constructed request holds 0, and the type cannot tell
  // that from a 0 that was read.
  std::uint32_t status = 0;
  // The defaulted comparison goes member by member in declaration order, so a new member takes
  // part without further work. It needs `==` on every member type; a member without it would leave
  // the operator deleted.
  friend bool operator==(const BpFailedRequest&, const BpFailedRequest&) = default;
};

// Only the index, description and status are unconditional in the JSON. The rest is marked as
// defaulted and skippable in the field table, so a simple step stays short when written.
struct BpEvidenceStep {
  std::uint32_t index = 0;
  std::string description = {};
  // `= {}` makes this kPassed, the enumerator numbered 0. Code that builds a step has to set the
  // status, or a step that never ran will look as if it had passed.
  BpStepOutcome status = {};
  std::optional<std::string> screenshot = {};
  // Kept apart from the single screenshot above: both have their own JSON key, and nothing here
  // copies one into the other. Code that wants all the images of a step has to look at both.
  std::vector<std::string> screenshots = {};
  std::optional<std::string> screen = {};
  std::optional<std::string> function_name = {};
  std::vector<std::string> ui_targets = {};
  std::optional<std::string> selector = {};
  std::optional<std::string> expected = {};
  // An empty optional and an empty string are different values here. The first is left out on
  // writing, while the second is a present value, so an observed empty text is not lost.
  std::optional<std::string> actual = {};
  std::optional<std::string> failure_reason = {};
  std::vector<std::string> browser_log_refs = {};
  std::vector<std::string> console_log_refs = {};
  std::vector<std::string> network_log_refs = {};
  std::vector<std::string> db_log_refs = {};
  std::optional<std::string> detail = {};
  friend bool operator==(const BpEvidenceStep&, const BpEvidenceStep&) = default;
};

// Several lists, such as steps and failed requests, carry no default in the field table, so even
// an empty one belongs in the JSON. This differs from the lists inside a step, which are skipped
// when empty.
struct BpEvidenceJourney {
  std::string journey_id = {};
  BpJourneyOutcome status = {};
  // Both times are held as text. No parsing or ordering is applied here, so code that computes a
  // duration must interpret them itself.
  std::string started_at = {};
  std::string finished_at = {};
  std::vector<BpEvidenceStep> steps = {};
  std::string expected_result = {};
  std::string actual_result = {};
  // Empty means that no class was suspected, which is not the same as a stored kUnknown.
  std::optional<BpFailureClass> suspected_failure_class = {};
  std::uint32_t console_error_count = 0;
  // Stored separately from the list of failed requests below and not derived from it. A count of 5
  // beside a list of 2 is a representable state, so update both when adding a request.
  std::uint32_t failed_network_count = 0;
  std::vector<BpFailedRequest> failed_requests = {};
  std::vector<std::string> screenshots = {};
  std::optional<std::string> console_log = {};
  std::optional<std::string> network_log = {};
  std::optional<std::string> dom_snapshot = {};
  std::vector<std::string> source_file_hints = {};
  std::string handoff_prompt = {};
  friend bool operator==(const BpEvidenceJourney&, const BpEvidenceJourney&) = default;
};

// Each count is optional so that "not reported" and "reported as 0" remain distinct: an empty
// `failed` is omitted, while a `failed` of 0 is written. The numbers are stored and not calculated
// from the journeys.
struct BpEvidenceReportCounts {
  std::optional<std::uint32_t> total = {};
  std::optional<std::uint32_t> passed = {};
  std::optional<std::uint32_t> failed = {};
  std::optional<std::uint32_t> blocked = {};
  std::optional<std::uint32_t> skipped = {};
  friend bool operator==(const BpEvidenceReportCounts&, const BpEvidenceReportCounts&) = default;
};

// The backend and status go together as the required part. The other three describe details that
// may not be known and are omitted when empty.
struct BpEvidenceRuntime {
  BpExecutionBackend backend = {};
  BpRuntimeStatus status = {};
  std::optional<BpRuntimeMode> mode = {};
  std::optional<BpBrowserEngine> browser = {};
  std::optional<std::string> playwright_version = {};
  friend bool operator==(const BpEvidenceRuntime&, const BpEvidenceRuntime&) = default;
};

// Refers to its main journey by id in text, with further ids in a list. Nothing here checks that
// such an id exists in the report, so a lookup has to allow for no match.
struct BpEvidenceFinding {
  BpFindingSeverity severity = {};
  std::string journey_id = {};
  std::vector<std::string> related_journey_ids = {};
  std::string title = {};
  std::string detail = {};
  std::vector<std::string> evidence_refs = {};
  std::vector<std::string> log_refs = {};
  friend bool operator==(const BpEvidenceFinding&, const BpEvidenceFinding&) = default;
};

// The root of the finished shape. Counts and runtime are optional as whole records, so a report
// can lack the block entirely, which compares unequal to one that has the block with every member
// empty.
struct BpEvidenceReport {
  std::string run_id = {};
  // Starts at 0 and is carried as a plain number. The field table sets no expected value or range,
  // so any choice based on the version belongs to the reader of the report.
  std::uint32_t schema_version = 0;
  std::string environment = {};
  // Held as text and not as BpRunType, so the closed list of run types does not apply to this
  // field. The environment above is free text in the same way.
  std::optional<std::string> run_type = {};
  std::optional<std::string> commit = {};
  BpEnvHealth gateway_status = {};
  // Uses the journey vocabulary, so the whole run is passed, failed or blocked. It is a stored
  // value and does not follow from the journeys when they are changed.
  BpJourneyOutcome overall_status = {};
  std::string summary_markdown = {};
  std::vector<BpEvidenceJourney> journeys = {};
  std::vector<BpEvidenceFinding> findings = {};
  std::vector<std::string> notes = {};
  std::optional<BpEvidenceReportCounts> counts = {};
  std::optional<BpEvidenceRuntime> runtime = {};
  std::vector<std::string> generated_spec_refs = {};
  std::vector<std::string> contract_refs = {};
  std::vector<std::string> trace_refs = {};
  std::vector<std::string> video_refs = {};
  friend bool operator==(const BpEvidenceReport&, const BpEvidenceReport&) = default;
};

}  // namespace qz::browser_proof

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpFailedRequest> {
  using R = browser_proof::BpFailedRequest;
  // The record name is a separate string from the C++ type and leaves out the Bp prefix, so
  // renaming the struct does not change it.
  static constexpr std::string_view name = "FailedRequest";
  static constexpr bool skipped_values_nest = true;
  // Each entry ties a JSON key to a pointer to member, so a renamed member fails to compile,
  // whereas a mistyped key does not. Fields without modifiers have no default to fall back on.
  static constexpr auto fields =
      std::make_tuple(field("url", &R::url), field("method", &R::method), field("status", &R::status));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEvidenceStep> {
  using R = browser_proof::BpEvidenceStep;
  static constexpr std::string_view name = "EvidenceStep";
  static constexpr bool skipped_values_nest = true;
  // The entries follow the order of the struct's members. Optionals use skip_if_none and lists use
  // skip_if_empty, each together with with_default, so that what writing leaves out can be read
  // back as the empty value. Keep the two halves together when adding a field.
  static constexpr auto fields =
      std::make_tuple(field("index", &R::index), field("description", &R::description), field("status", &R::status),
                      field("screenshot", &R::screenshot).with_default().skip_if_none(),
                      field("screenshots", &R::screenshots).with_default().skip_if_empty(),
                      field("screen", &R::screen).with_default().skip_if_none(),
                      field("functionName", &R::function_name).with_default().skip_if_none(),
                      field("uiTargets", &R::ui_targets).with_default().skip_if_empty(),
                      field("selector", &R::selector).with_default().skip_if_none(),
                      field("expected", &R::expected).with_default().skip_if_none(),
                      field("actual", &R::actual).with_default().skip_if_none(),
                      field("failureReason", &R::failure_reason).with_default().skip_if_none(),
                      field("browserLogRefs", &R::browser_log_refs).with_default().skip_if_empty(),
                      field("consoleLogRefs", &R::console_log_refs).with_default().skip_if_empty(),
                      field("networkLogRefs", &R::network_log_refs).with_default().skip_if_empty(),
                      field("dbLogRefs", &R::db_log_refs).with_default().skip_if_empty(),
                      field("detail", &R::detail).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEvidenceJourney> {
  using R = browser_proof::BpEvidenceJourney;
  static constexpr std::string_view name = "EvidenceJourney";
  static constexpr bool skipped_values_nest = true;
  // The keys are camel case while the members are snake case, and the pairing is written by hand:
  // failed_network_count is "failedNetworkCount". Members of the same type can be swapped without
  // a compile error, so check each pair.
  static constexpr auto fields = std::make_tuple(
      field("journeyId", &R::journey_id), field("status", &R::status), field("startedAt", &R::started_at),
      field("finishedAt", &R::finished_at), field("steps", &R::steps), field("expectedResult", &R::expected_result),
      field("actualResult", &R::actual_result),
      field("suspectedFailureClass", &R::suspected_failure_class).with_default().skip_if_none(),
      field("consoleErrorCount", &R::console_error_count), field("failedNetworkCount", &R::failed_network_count),
      field("failedRequests", &R::failed_requests), field("screenshots", &R::screenshots),
      field("consoleLog", &R::console_log).with_default().skip_if_none(),
      field("networkLog", &R::network_log).with_default().skip_if_none(),
      field("domSnapshot", &R::dom_snapshot).with_default().skip_if_none(),
      field("sourceFileHints", &R::source_file_hints), field("handoffPrompt", &R::handoff_prompt));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEvidenceReportCounts> {
  using R = browser_proof::BpEvidenceReportCounts;
  static constexpr std::string_view name = "EvidenceReportCounts";
  static constexpr bool skipped_values_nest = true;
  // With every field skippable, a counts record with no values set has nothing to write, and one
  // with only passed = 3 keeps that single entry.
  static constexpr auto fields = std::make_tuple(field("total", &R::total).with_default().skip_if_none(),
                                                 field("passed", &R::passed).with_default().skip_if_none(),
                                                 field("failed", &R::failed).with_default().skip_if_none(),
                                                 field("blocked", &R::blocked).with_default().skip_if_none(),
                                                 field("skipped", &R::skipped).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEvidenceRuntime> {
  using R = browser_proof::BpEvidenceRuntime;
  static constexpr std::string_view name = "EvidenceRuntime";
  static constexpr bool skipped_values_nest = true;
  // The version is text and optional, so a version that could not be determined is left out and
  // not written as an empty string.
  static constexpr auto fields = std::make_tuple(
      field("backend", &R::backend), field("status", &R::status), field("mode", &R::mode).with_default().skip_if_none(),
      field("browser", &R::browser).with_default().skip_if_none(),
      field("playwrightVersion", &R::playwright_version).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEvidenceFinding> {
  using R = browser_proof::BpEvidenceFinding;
  static constexpr std::string_view name = "EvidenceFinding";
  static constexpr bool skipped_values_nest = true;
  // The two required texts, title and detail, come after a list that may be skipped. The order
  // matches the struct and should be kept, as records can also be read by position.
  static constexpr auto fields = std::make_tuple(
      field("severity", &R::severity), field("journeyId", &R::journey_id),
      field("relatedJourneyIds", &R::related_journey_ids).with_default().skip_if_empty(), field("title", &R::title),
      field("detail", &R::detail), field("evidenceRefs", &R::evidence_refs).with_default().skip_if_empty(),
      field("logRefs", &R::log_refs).with_default().skip_if_empty());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEvidenceReport> {
  using R = browser_proof::BpEvidenceReport;
  static constexpr std::string_view name = "EvidenceReport";
  static constexpr bool skipped_values_nest = true;
  // Journeys have no default while findings do: a report without findings drops that key, but one
  // without journeys still has an empty list under "journeys".
  static constexpr auto fields = std::make_tuple(
      field("runId", &R::run_id), field("schemaVersion", &R::schema_version), field("environment", &R::environment),
      field("runType", &R::run_type).with_default().skip_if_none(),
      field("commit", &R::commit).with_default().skip_if_none(), field("gatewayStatus", &R::gateway_status),
      field("overallStatus", &R::overall_status), field("summaryMarkdown", &R::summary_markdown),
      field("journeys", &R::journeys), field("findings", &R::findings).with_default().skip_if_empty(),
      field("notes", &R::notes).with_default().skip_if_empty(),
      field("counts", &R::counts).with_default().skip_if_none(),
      field("runtime", &R::runtime).with_default().skip_if_none(),
      field("generatedSpecRefs", &R::generated_spec_refs).with_default().skip_if_empty(),
      field("contractRefs", &R::contract_refs).with_default().skip_if_empty(),
      field("traceRefs", &R::trace_refs).with_default().skip_if_empty(),
      field("videoRefs", &R::video_refs).with_default().skip_if_empty());
};
namespace qz::browser_proof {

// The journeys of a batch file an interrupted run left in
// evidence/<runId>/journeys/: every field optional (the lists empty), and
// in the positional form every field but a list must be given, null for
// absent. Only ever read.
struct BpPartialEvidenceStep {
  // Optional here but a plain number in the finished step, so a missing index does not turn into
  // step 0.
  std::optional<std::uint32_t> index = {};
  std::optional<std::string> description = {};
  // An empty status means that none was recorded. Converting to a finished step needs a deliberate
  // choice for that case, because the finished type would otherwise start as kPassed.
  std::optional<BpStepOutcome> status = {};
  std::vector<std::string> screenshots = {};
  std::optional<std::string> screenshot = {};
  std::optional<std::string> screen = {};
  std::optional<std::string> function_name = {};
  std::vector<std::string> ui_targets = {};
  std::optional<std::string> selector = {};
  std::optional<std::string> expected = {};
  std::optional<std::string> actual = {};
  std::optional<std::string> failure_reason = {};
  std::vector<std::string> browser_log_refs = {};
  std::vector<std::string> console_log_refs = {};
  std::vector<std::string> network_log_refs = {};
  std::vector<std::string> db_log_refs = {};
  std::optional<std::string> detail = {};
  friend bool operator==(const BpPartialEvidenceStep&, const BpPartialEvidenceStep&) = default;
};

// Differs from the finished journey in more than its optional members: it has no start or finish
// time and no expected or actual result, and it adds `id` and `detail`. Converting it therefore
// means supplying those four values from elsewhere.
struct BpPartialEvidenceJourney {
  std::optional<std::string> id = {};
  // A journey may be identified by either this or `id` above. They are separate fields with
  // separate keys, so both, one or neither can be set, and the code that uses the record has to
  // choose between them.
  std::optional<std::string> journey_id = {};
  std::optional<BpJourneyOutcome> status = {};
  std::optional<std::string> detail = {};
  std::vector<BpPartialEvidenceStep> steps = {};
  std::vector<std::string> screenshots = {};
  std::optional<BpFailureClass> suspected_failure_class = {};
  // An empty count says that nothing was recorded, while 0 says that no errors were counted.
  // Collapsing the two with a default of 0 loses that difference.
  std::optional<std::uint32_t> console_error_count = {};
  std::optional<std::uint32_t> failed_network_count = {};
  std::vector<BpFailedRequest> failed_requests = {};
  std::optional<std::string> console_log = {};
  std::optional<std::string> network_log = {};
  std::optional<std::string> dom_snapshot = {};
  std::vector<std::string> source_file_hints = {};
  std::optional<std::string> handoff_prompt = {};
  friend bool operator==(const BpPartialEvidenceJourney&, const BpPartialEvidenceJourney&) = default;
};

}  // namespace qz::browser_proof

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpPartialEvidenceStep> {
  using R = browser_proof::BpPartialEvidenceStep;
  static constexpr std::string_view name = "PartialEvidenceStep";
  static constexpr bool skipped_values_nest = true;
  // The description is also accepted under the key "action". Lists carry with_default and single
  // values do not, which gives the rule stated above the struct. There are no skip modifiers, as
  // this record is not written. Note that "screenshots" precedes "screenshot" here, the reverse of
  // the finished step, which matters when reading by position.
  static constexpr auto fields = std::make_tuple(
      field("index", &R::index), field("description", &R::description).also_read_as("action"),
      field("status", &R::status), field("screenshots", &R::screenshots).with_default(),
      field("screenshot", &R::screenshot), field("screen", &R::screen), field("functionName", &R::function_name),
      field("uiTargets", &R::ui_targets).with_default(), field("selector", &R::selector),
      field("expected", &R::expected), field("actual", &R::actual), field("failureReason", &R::failure_reason),
      field("browserLogRefs", &R::browser_log_refs).with_default(),
      field("consoleLogRefs", &R::console_log_refs).with_default(),
      field("networkLogRefs", &R::network_log_refs).with_default(), field("dbLogRefs", &R::db_log_refs).with_default(),
      field("detail", &R::detail));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpPartialEvidenceJourney> {
  using R = browser_proof::BpPartialEvidenceJourney;
  static constexpr std::string_view name = "PartialEvidenceJourney";
  static constexpr bool skipped_values_nest = true;
  // Unlike description and "action" in the step, "id" and "journeyId" are two entries and not two
  // spellings of one field. By position, id comes first and journeyId second, so a journey that
  // has only the latter needs a null in front of it.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("journeyId", &R::journey_id), field("status", &R::status), field("detail", &R::detail),
      field("steps", &R::steps).with_default(), field("screenshots", &R::screenshots).with_default(),
      field("suspectedFailureClass", &R::suspected_failure_class), field("consoleErrorCount", &R::console_error_count),
      field("failedNetworkCount", &R::failed_network_count),
      field("failedRequests", &R::failed_requests).with_default(), field("consoleLog", &R::console_log),
      field("networkLog", &R::network_log), field("domSnapshot", &R::dom_snapshot),
      field("sourceFileHints", &R::source_file_hints).with_default(), field("handoffPrompt", &R::handoff_prompt));
};
