/*
 * Describes runs and findings as plain value types, each with a field table that the json layer
 * uses to read and write it. A run owns its timeline, candidates, journey results and Playwright
 * facts, and a finding owns its commit link and waiver. Runs and findings refer to each other only
 * by id strings, which nothing here checks or keeps in step. A nested record goes through its own
 * table, so changing that table changes the stored form of every record that holds it.
 */
#pragma once
// The stored records of what browser-proof runs found: the run with its
// timeline, journey results and Playwright facts, the finding with its
// commit link and waiver, and the gateway health both carry. Read by the
// record rules (keyed or positional form, unknown keys skipped, a repeated
// key refused); an optional field may also be cut off the end of the
// positional form. What an unknown key holds still opens nesting levels, so
// a document is refused past its nesting limit wherever the depth lies.
// Written back in field order, an absent optional or an empty list marked so
// left out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "browser_proof/store/bp_enums.hpp"
#include "core/json/record.hpp"

namespace qz::browser_proof {

// Held by BpRun as gateway_status and by BpEnvironment as last_health_status, so a new or renamed
// field alters the stored form of both.
struct BpEnvHealth {
  BpHealthStatus status = {};
  // Kept as text and neither parsed nor checked, like the other times in these records, so two
  // spellings of the same moment compare unequal.
  std::string checked_at = {};
  std::optional<std::string> detail = {};
  friend bool operator==(const BpEnvHealth&, const BpEnvHealth&) = default;
};

// An entry of a run's step_timeline. The timeline is a vector, so events keep the order in which
// they were added; nothing here sorts them by their time.
struct BpRunStepEvent {
  std::string at = {};
  // Empty for an event that names no journey, so code that groups events by journey needs a place
  // for those.
  std::optional<std::string> journey_id = {};
  std::string label = {};
  BpRunStepEventKind kind = {};
  std::optional<BpRunStepEventCategory> category = {};
  std::optional<std::string> detail = {};
  std::optional<std::string> ref = {};
  friend bool operator==(const BpRunStepEvent&, const BpRunStepEvent&) = default;
};

// Only the time and the title are required. A candidate may have no id, so it cannot be relied on
// as a key for finding or merging candidates.
struct BpLiveJourneyCandidate {
  std::string at = {};
  std::optional<std::string> id = {};
  std::string title = {};
  std::optional<std::string> route = {};
  std::optional<std::string> persona = {};
  std::optional<std::string> product_area = {};
  std::optional<std::string> reason = {};
  friend bool operator==(const BpLiveJourneyCandidate&, const BpLiveJourneyCandidate&) = default;
};

// The record does not tie its optionals to status: a failed result may lack both the failure class
// and the finding id, and a passed one may carry them.
struct BpJourneyResult {
  std::string journey_id = {};
  BpJourneyOutcome status = {};
  std::optional<BpFailureClass> suspected_failure_class = {};
  std::optional<std::string> finding_id = {};
  friend bool operator==(const BpJourneyResult&, const BpJourneyResult&) = default;
};

struct BpRunPlaywrightMetadata {
  std::optional<std::string> version = {};
  BpBrowserEngine browser = {};
  // An optional list has three states: absent, empty and filled. Absent is left out on writing
  // while an empty list is written, so "nothing recorded" and "recorded, but none" survive a round
  // trip. The two lists below work the same way.
  std::optional<std::vector<std::string>> spec_refs = {};
  std::optional<std::vector<std::string>> trace_refs = {};
  std::optional<std::vector<std::string>> video_refs = {};
  friend bool operator==(const BpRunPlaywrightMetadata&, const BpRunPlaywrightMetadata&) = default;
};

// Holds a run at any stage: the start and finish times and the current persona and journey are
// optional, so a run with only some of them set is still a valid record.
struct BpRun {
  std::string id = {};
  BpRunType run_type = {};
  std::string environment_id = {};
  BpRunStatus status = {};
  std::vector<std::string> persona_set = {};
  std::vector<std::string> journey_filter = {};
  std::optional<std::string> started_at = {};
  std::optional<std::string> finished_at = {};
  std::optional<std::string> runner_session_id = {};
  std::optional<std::string> commit_tested = {};
  // Absent and empty differ here too. When present, it holds one text per key, sorted by key.
  std::optional<std::map<std::string, std::string>> build_metadata = {};
  std::optional<std::string> current_persona = {};
  std::optional<std::string> current_journey_id = {};
  // Optional, unlike step_timeline below: a run without candidates can leave this key out, while
  // the timeline must be stored even when it is empty.
  std::optional<std::vector<BpLiveJourneyCandidate>> live_journey_candidates = {};
  std::vector<BpRunStepEvent> step_timeline = {};
  // The counters start at 0 and are unsigned, so taking 1 from 0 wraps round to 4294967295.
  // Compare before subtracting.
  std::uint32_t console_error_count = {};
  std::uint32_t failed_network_count = {};
  // Stored beside journey_results and not computed from it. Code that adds or changes a result
  // must update the passed, failed and blocked counts itself, or the stored run will disagree with
  // its own list.
  std::uint32_t passed_count = {};
  std::uint32_t failed_count = {};
  std::uint32_t blocked_count = {};
  std::vector<BpJourneyResult> journey_results = {};
  // These three id lists are independent: nothing here stops an id from standing twice in one list
  // or in more than one of them.
  std::vector<std::string> new_finding_ids = {};
  std::vector<std::string> updated_finding_ids = {};
  std::vector<std::string> resolved_finding_ids = {};
  std::optional<std::string> evidence_bundle_path = {};
  std::optional<BpEnvHealth> gateway_status = {};
  std::optional<BpExecutionBackend> execution_backend = {};
  std::optional<BpRuntimeStatus> runtime_status = {};
  std::optional<BpRuntimeMode> runner_mode = {};
  std::optional<BpRunPlaywrightMetadata> playwright = {};
  std::optional<std::string> error = {};
  friend bool operator==(const BpRun&, const BpRun&) = default;
};

// Has no optional parts: all eight fields must be in the stored form, so a link with an unknown
// branch has to carry an empty string there.
struct BpCommitLink {
  std::string hash = {};
  // Stored on its own and not cut from hash, so whoever sets one must set the other.
  std::string short_hash = {};
  std::string branch = {};
  std::string subject = {};
  std::string author = {};
  std::string timestamp = {};
  std::vector<std::string> files_changed = {};
  BpCommitLinkConfidence confidence = {};
  friend bool operator==(const BpCommitLink&, const BpCommitLink&) = default;
};

struct BpWaiver {
  std::string note = {};
  std::string scope = {};
  // Without a value the waiver names no end. The record only keeps the text; comparing it with the
  // current time is left to the code that uses the waiver.
  std::optional<std::string> expiry = {};
  friend bool operator==(const BpWaiver&, const BpWaiver&) = default;
};

// The links to sessions, branches, log entries, runs and other findings are plain strings or
// optionals, so a finding can outlive what it points to.
struct BpFinding {
  std::string id = {};
  std::string title = {};
  BpFindingSeverity severity = {};
  BpFindingStatus status = {};
  std::string environment_id = {};
  std::optional<std::string> persona = {};
  std::string journey_id = {};
  std::string first_detected = {};
  std::string last_seen = {};
  std::string last_run_id = {};
  std::optional<BpFailureClass> suspected_failure_class = {};
  std::string summary = {};
  std::vector<std::string> repro_steps = {};
  std::string expected_result = {};
  std::string actual_result = {};
  // Required here but optional in BpRun, so copying the path from a run to a finding has to deal
  // with a run that has none.
  std::string evidence_bundle_path = {};
  std::vector<std::string> evidence_history = {};
  // This list and the two below are left out when empty, whereas evidence_history above and
  // linked_source_files below are written as empty lists.
  std::vector<std::string> evidence_refs = {};
  std::vector<std::string> log_refs = {};
  std::vector<std::string> related_journey_ids = {};
  std::vector<std::string> linked_source_files = {};
  std::vector<std::string> linked_apis = {};
  std::optional<std::string> linked_session_id = {};
  std::optional<std::string> linked_branch = {};
  // Carries a branch of its own, separate from linked_branch above. Nothing keeps the two equal,
  // and either can be set without the other.
  std::optional<BpCommitLink> commit_link = {};
  std::optional<std::string> linked_project_log_entry_id = {};
  std::optional<std::string> verification_run_id = {};
  std::optional<std::string> resolution_note = {};
  std::optional<BpWaiver> waiver = {};
  std::optional<std::string> reopened_from_id = {};
  std::string created_at = {};
  std::string updated_at = {};
  // Compares all 32 members, updated_at included, so a finding whose only change is its update
  // time is unequal to the earlier copy.
  friend bool operator==(const BpFinding&, const BpFinding&) = default;
};

}  // namespace qz::browser_proof

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpEnvHealth> {
  using R = browser_proof::BpEnvHealth;
  static constexpr std::string_view name = "EnvHealth";
  static constexpr bool skipped_values_nest = true;
  // The positional form needs two entries, the status and the time; the detail may be cut off.
  static constexpr auto fields = std::make_tuple(field("status", &R::status), field("checkedAt", &R::checked_at),
                                                 field("detail", &R::detail).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpRunStepEvent> {
  using R = browser_proof::BpRunStepEvent;
  static constexpr std::string_view name = "RunStepEvent";
  static constexpr bool skipped_values_nest = true;
  // The journeyId is optional but sits second, before the required label and kind, so a positional
  // event must still fill its place. The shortest positional event has four entries; category,
  // detail and ref can be cut off.
  static constexpr auto fields = std::make_tuple(
      field("at", &R::at), field("journeyId", &R::journey_id).with_default().skip_if_none(), field("label", &R::label),
      field("kind", &R::kind), field("category", &R::category).with_default().skip_if_none(),
      field("detail", &R::detail).with_default().skip_if_none(), field("ref", &R::ref).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpLiveJourneyCandidate> {
  using R = browser_proof::BpLiveJourneyCandidate;
  static constexpr std::string_view name = "LiveJourneyCandidate";
  static constexpr bool skipped_values_nest = true;
  // As with the event, the optional id stands between two required fields: a positional candidate
  // needs at least three entries, with the title in the third.
  static constexpr auto fields =
      std::make_tuple(field("at", &R::at), field("id", &R::id).with_default().skip_if_none(), field("title", &R::title),
                      field("route", &R::route).with_default().skip_if_none(),
                      field("persona", &R::persona).with_default().skip_if_none(),
                      field("productArea", &R::product_area).with_default().skip_if_none(),
                      field("reason", &R::reason).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpJourneyResult> {
  using R = browser_proof::BpJourneyResult;
  static constexpr std::string_view name = "JourneyResult";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields =
      std::make_tuple(field("journeyId", &R::journey_id), field("status", &R::status),
                      field("suspectedFailureClass", &R::suspected_failure_class).with_default().skip_if_none(),
                      field("findingId", &R::finding_id).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpRunPlaywrightMetadata> {
  using R = browser_proof::BpRunPlaywrightMetadata;
  static constexpr std::string_view name = "RunPlaywrightMetadata";
  static constexpr bool skipped_values_nest = true;
  // The optional version comes first and the required browser second, so the positional form can
  // stop after two entries but not after one. The ref lists use skip_if_none because they are
  // optionals; an empty list inside one is still written.
  static constexpr auto fields =
      std::make_tuple(field("version", &R::version).with_default().skip_if_none(), field("browser", &R::browser),
                      field("specRefs", &R::spec_refs).with_default().skip_if_none(),
                      field("traceRefs", &R::trace_refs).with_default().skip_if_none(),
                      field("videoRefs", &R::video_refs).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpRun> {
  using R = browser_proof::BpRun;
  static constexpr std::string_view name = "Run";
  static constexpr bool skipped_values_nest = true;
  // Of the 31 entries the last seven, from evidenceBundlePath to error, are optional, so a
  // positional run may stop after the 24th, resolvedFindingIds. The optional entries from
  // startedAt to liveJourneyCandidates lie before required ones and can only be missing in the
  // keyed form.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runType", &R::run_type), field("environmentId", &R::environment_id),
      field("status", &R::status), field("personaSet", &R::persona_set), field("journeyFilter", &R::journey_filter),
      field("startedAt", &R::started_at).with_default().skip_if_none(),
      field("finishedAt", &R::finished_at).with_default().skip_if_none(),
      field("runnerSessionId", &R::runner_session_id).with_default().skip_if_none(),
      field("commitTested", &R::commit_tested).with_default().skip_if_none(),
      field("buildMetadata", &R::build_metadata).with_default().skip_if_none(),
      field("currentPersona", &R::current_persona).with_default().skip_if_none(),
      field("currentJourneyId", &R::current_journey_id).with_default().skip_if_none(),
      field("liveJourneyCandidates", &R::live_journey_candidates).with_default().skip_if_none(),
      field("stepTimeline", &R::step_timeline), field("consoleErrorCount", &R::console_error_count),
      field("failedNetworkCount", &R::failed_network_count), field("passedCount", &R::passed_count),
      field("failedCount", &R::failed_count), field("blockedCount", &R::blocked_count),
      field("journeyResults", &R::journey_results), field("newFindingIds", &R::new_finding_ids),
      field("updatedFindingIds", &R::updated_finding_ids), field("resolvedFindingIds", &R::resolved_finding_ids),
      field("evidenceBundlePath", &R::evidence_bundle_path).with_default().skip_if_none(),
      field("gatewayStatus", &R::gateway_status).with_default().skip_if_none(),
      field("executionBackend", &R::execution_backend).with_default().skip_if_none(),
      field("runtimeStatus", &R::runtime_status).with_default().skip_if_none(),
      field("runnerMode", &R::runner_mode).with_default().skip_if_none(),
      field("playwright", &R::playwright).with_default().skip_if_none(),
      field("error", &R::error).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpCommitLink> {
  using R = browser_proof::BpCommitLink;
  static constexpr std::string_view name = "CommitLink";
  static constexpr bool skipped_values_nest = true;
  // No entry has a default, so a document that lacks any one of these keys does not read as a
  // commit link, and the finding that holds it fails with it.
  static constexpr auto fields =
      std::make_tuple(field("hash", &R::hash), field("shortHash", &R::short_hash), field("branch", &R::branch),
                      field("subject", &R::subject), field("author", &R::author), field("timestamp", &R::timestamp),
                      field("filesChanged", &R::files_changed), field("confidence", &R::confidence));
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpWaiver> {
  using R = browser_proof::BpWaiver;
  static constexpr std::string_view name = "Waiver";
  static constexpr bool skipped_values_nest = true;
  // A waiver of two entries, note and scope, is complete; the expiry may follow as a third.
  static constexpr auto fields = std::make_tuple(field("note", &R::note), field("scope", &R::scope),
                                                 field("expiry", &R::expiry).with_default().skip_if_none());
};

template <>
struct qz::json::RecordTraits<qz::browser_proof::BpFinding> {
  using R = browser_proof::BpFinding;
  static constexpr std::string_view name = "Finding";
  static constexpr bool skipped_values_nest = true;
  // The required createdAt and updatedAt come last, so no optional field can be cut off the
  // positional end and that form needs all 32 entries. In the keyed form each field with a default
  // may be missing. A new optional field placed after updatedAt leaves the places of the existing
  // entries unchanged; one placed before it shifts them.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("title", &R::title), field("severity", &R::severity), field("status", &R::status),
      field("environmentId", &R::environment_id), field("persona", &R::persona).with_default().skip_if_none(),
      field("journeyId", &R::journey_id), field("firstDetected", &R::first_detected), field("lastSeen", &R::last_seen),
      field("lastRunId", &R::last_run_id),
      field("suspectedFailureClass", &R::suspected_failure_class).with_default().skip_if_none(),
      field("summary", &R::summary), field("reproSteps", &R::repro_steps), field("expectedResult", &R::expected_result),
      field("actualResult", &R::actual_result), field("evidenceBundlePath", &R::evidence_bundle_path),
      field("evidenceHistory", &R::evidence_history),
      field("evidenceRefs", &R::evidence_refs).with_default().skip_if_empty(),
      field("logRefs", &R::log_refs).with_default().skip_if_empty(),
      field("relatedJourneyIds", &R::related_journey_ids).with_default().skip_if_empty(),
      field("linkedSourceFiles", &R::linked_source_files), field("linkedApis", &R::linked_apis),
      field("linkedSessionId", &R::linked_session_id).with_default().skip_if_none(),
      field("linkedBranch", &R::linked_branch).with_default().skip_if_none(),
      field("commitLink", &R::commit_link).with_default().skip_if_none(),
      field("linkedProjectLogEntryId", &R::linked_project_log_entry_id).with_default().skip_if_none(),
      field("verificationRunId", &R::verification_run_id).with_default().skip_if_none(),
      field("resolutionNote", &R::resolution_note).with_default().skip_if_none(),
      field("waiver", &R::waiver).with_default().skip_if_none(),
      field("reopenedFromId", &R::reopened_from_id).with_default().skip_if_none(), field("createdAt", &R::created_at),
      field("updatedAt", &R::updated_at));
};
