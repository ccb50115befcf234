/*
 * Rebuilds evidence journeys, steps and findings from JSON whose shape cannot be relied on, using
 * only what the caller passes in. The field readers underneath turn a missing, mistyped or blank
 * member into an absent value, and the builders above them choose the fallback. For a journey, the
 * status is settled first and handed to each step, which may take its own outcome from it; the
 * steps then give screenshots and result texts back to the journey. Findings are built separately,
 * from the same field readers.
 */
#include "browser_proof/store/lenient_evidence.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include "core/json/codec.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"

namespace qz::browser_proof {
namespace {

constexpr std::uint64_t kU32Limit = std::numeric_limits<std::uint32_t>::max();

// The object check comes first so that callers can pass on array elements unchecked: a step that
// is a bare number simply has no members.
const json::Value* value_member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

const std::string* string_member(const json::Value& object, std::string_view key) {
  const json::Value* value = value_member(object, key);
  return value != nullptr ? value->as_string() : nullptr;
}

// The order of the keys is their precedence. Blank text under an earlier key does not end the
// search, since it counts as absent: {"description": " ", "action": "Click"} gives "Click".
std::optional<std::string> first_text(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (auto text = evidence_text_field(object, key)) return text;
  }
  return std::nullopt;
}

// The name has to match exactly, case included; an unknown one leaves the class absent instead of
// picking a nearby value.
std::optional<BpFailureClass> failure_class(const std::string* text) {
  if (text == nullptr) return std::nullopt;
  for (const auto& [value, name] : json::EnumTraits<BpFailureClass>::names) {
    if (name == *text) return value;
  }
  return std::nullopt;
}

// Joins the step's free texts and searches them for failure words as substrings, ignoring ASCII
// case, so "Crashed" matches "crash". The blank put between two texts keeps a word from forming
// across their border.
bool looks_failed(const json::Value& step) {
  std::string said;
  for (std::string_view key : {"failureReason", "actual", "detail"}) {
    if (auto text = evidence_text_field(step, key)) {
      if (!said.empty()) said += ' ';
      said += *text;
    }
  }
  const std::string lowered = to_ascii_lower(said);
  for (std::string_view word : {"fail", "crash", "error", "blank", "exception"}) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

// A recognised status of the step itself wins; otherwise the outcome follows from the journey's.
// Three steps without status in a failed journey, the second with the actual text "Blank page",
// come out as passed, failed, failed.
BpStepOutcome step_outcome(const json::Value& step, std::size_t position, std::size_t step_count,
                           BpJourneyOutcome outcome) {
  if (const std::string* text = string_member(step, "status")) {
    if (*text == "passed") return BpStepOutcome::kPassed;
    if (*text == "failed") return BpStepOutcome::kFailed;
    if (*text == "skipped") return BpStepOutcome::kSkipped;
  }
  switch (outcome) {
    case BpJourneyOutcome::kBlocked: return BpStepOutcome::kSkipped;
    case BpJourneyOutcome::kPassed: return BpStepOutcome::kPassed;
    case BpJourneyOutcome::kFailed:
      // The last step counts as failed whatever its texts say, so a failed journey whose steps
      // carry no status still shows at least one failed step.
      if (position + 1 == step_count || looks_failed(step)) return BpStepOutcome::kFailed;
      return BpStepOutcome::kPassed;
  }
  return BpStepOutcome::kPassed;
}

bool is_image_reference(std::string_view reference) {
  for (std::string_view suffix : {".png", ".jpg", ".jpeg", ".webp", ".gif"}) {
    if (reference.ends_with(suffix)) return true;
  }
  return false;
}

// High is the answer for a missing or unknown severity, and also for "high" itself, which has no
// branch of its own.
BpFindingSeverity finding_severity(const std::string* text) {
  if (text == nullptr) return BpFindingSeverity::kHigh;
  if (*text == "blocking" || *text == "critical") return BpFindingSeverity::kBlocking;
  if (*text == "medium") return BpFindingSeverity::kMedium;
  if (*text == "low") return BpFindingSeverity::kLow;
  if (*text == "info") return BpFindingSeverity::kInfo;
  return BpFindingSeverity::kHigh;
}

// An older report names several journeys in one text, parted by "/" or ",".
std::vector<std::string> journey_ids(std::string_view text) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  // The bound includes the size because a trailing separator puts `start` exactly there, where
  // substr still yields an empty part. "login/ checkout," gives "login" and "checkout".
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("/,", start);
    const std::string_view part = trim_white_space(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (!part.empty()) ids.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return ids;
}

}  // namespace

std::optional<std::uint32_t> evidence_u32_field(const json::Value& object, std::string_view key) {
  const json::Value* value = value_member(object, key);
  if (value == nullptr) return std::nullopt;
  std::optional<std::uint64_t> n = value->as_u64();
  // Second attempt for a number that is readable only as a signed integer; the -1 stands for "not
  // an integer" and fails the test just as a negative number does.
  if (!n.has_value() && value->as_i64().value_or(-1) >= 0) n = static_cast<std::uint64_t>(*value->as_i64());
  // Checked before the cast, which would otherwise wrap: 4294967296 would become 0 instead of
  // being absent.
  if (!n.has_value() || *n > kU32Limit) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::string> evidence_text_field(const json::Value& object, std::string_view key) {
  const std::string* text = string_member(object, key);
  if (text == nullptr) return std::nullopt;
  // Works on a copy, since the JSON value is const. `trimmed` below is only a view into that copy,
  // so the result has to be a string of its own.
  std::string flat = *text;
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  const std::string_view trimmed = trim_white_space(flat);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unlike the single text field, elements keep their inner line feeds. Duplicates and order are
// kept too; anything but an array gives an empty list.
std::vector<std::string> evidence_text_list(const json::Value& object, std::string_view key) {
  std::vector<std::string> list;
  const json::Value* value = value_member(object, key);
  if (value == nullptr || !value->is_array()) return list;
  for (const json::Value& element : *value->as_array()) {
    if (const std::string* text = element.as_string()) {
      const std::string_view trimmed = trim_white_space(*text);
      if (!trimmed.empty()) list.emplace_back(trimmed);
    }
  }
  return list;
}

void add_evidence_text(std::vector<std::string>& list, const std::string& text) {
  if (trim_white_space(text).empty()) return;
  for (const std::string& listed : list) {
    if (listed == text) return;
  }
  list.push_back(text);
}

BpEvidenceStep evidence_step_from_value(const json::Value& step, std::size_t position, std::size_t step_count,
                                        BpJourneyOutcome outcome) {
  BpEvidenceStep converted;
  converted.screenshots = evidence_text_list(step, "screenshots");
  converted.screenshot = evidence_text_field(step, "screenshot");
  // The single screenshot and the list complete each other, in this order: ["a.png"] alone makes
  // "a.png" the single one, while "b.png" beside ["a.png"] extends the list to both.
  if (!converted.screenshot.has_value() && !converted.screenshots.empty()) converted.screenshot = converted.screenshots[0];
  if (converted.screenshot.has_value()) add_evidence_text(converted.screenshots, *converted.screenshot);
  converted.description = first_text(step, {"description", "action", "functionName", "expected"})
                              .value_or("Step " + std::to_string(position + 1));
  // A stored index wins even where it differs from the position; the fallback counts from 1, like
  // the "Step 3" text for position 2.
  converted.index = evidence_u32_field(step, "index").value_or(static_cast<std::uint32_t>(position + 1));
  converted.status = step_outcome(step, position, step_count, outcome);
  converted.screen = evidence_text_field(step, "screen");
  converted.function_name = evidence_text_field(step, "functionName");
  converted.selector = evidence_text_field(step, "selector");
  converted.expected = evidence_text_field(step, "expected");
  converted.actual = evidence_text_field(step, "actual");
  converted.failure_reason = evidence_text_field(step, "failureReason");
  converted.detail = evidence_text_field(step, "detail");
  converted.ui_targets = evidence_text_list(step, "uiTargets");
  converted.browser_log_refs = evidence_text_list(step, "browserLogRefs");
  converted.console_log_refs = evidence_text_list(step, "consoleLogRefs");
  converted.network_log_refs = evidence_text_list(step, "networkLogRefs");
  converted.db_log_refs = evidence_text_list(step, "dbLogRefs");
  return converted;
}

std::optional<BpEvidenceJourney> read_lenient_evidence_journey(const json::Value& journey) {
  auto id = first_text(journey, {"journeyId", "id"});
  if (!id.has_value()) return std::nullopt;
  BpEvidenceJourney rebuilt;
  rebuilt.journey_id = std::move(*id);
  const std::string* status = string_member(journey, "status");
  // Any status but these two exact words, a missing one included, means blocked. This must be
  // known before the steps are read, because steps without a status of their own then become
  // skipped.
  rebuilt.status = status != nullptr && *status == "passed"   ? BpJourneyOutcome::kPassed
                   : status != nullptr && *status == "failed" ? BpJourneyOutcome::kFailed
                                                              : BpJourneyOutcome::kBlocked;
  rebuilt.screenshots = evidence_text_list(journey, "screenshots");
  rebuilt.expected_result = evidence_text_field(journey, "expectedResult").value_or("");
  rebuilt.actual_result = first_text(journey, {"actualResult", "detail"}).value_or("");
  if (const json::Value* steps = value_member(journey, "steps"); steps != nullptr && steps->is_array()) {
    const auto& elements = *steps->as_array();
    for (std::size_t i = 0; i < elements.size(); ++i) {
      BpEvidenceStep step = evidence_step_from_value(elements[i], i, elements.size(), rebuilt.status);
      // The two results are filled in opposite ways: the journey's own expected text stays and
      // otherwise the first step that has one supplies it, while the last step with an actual text
      // replaces even the journey's own.
      if (rebuilt.expected_result.empty()) rebuilt.expected_result = step.expected.value_or("");
      if (step.actual.has_value() && !trim_white_space(*step.actual).empty()) rebuilt.actual_result = *step.actual;
      for (const std::string& shot : step.screenshots) add_evidence_text(rebuilt.screenshots, shot);
      rebuilt.steps.push_back(std::move(step));
    }
  }
  // Must come after the steps: set any earlier, this sentence would count as a result and keep the
  // steps' expected texts out.
  if (rebuilt.expected_result.empty()) rebuilt.expected_result = "See the active journey definition in the Catalogue.";
  if (rebuilt.actual_result.empty()) {
    rebuilt.actual_result = rebuilt.status == BpJourneyOutcome::kPassed   ? "Journey passed."
                            : rebuilt.status == BpJourneyOutcome::kFailed ? "Journey failed."
                                                                          : "Journey blocked.";
  }
  rebuilt.started_at = evidence_text_field(journey, "startedAt").value_or("");
  rebuilt.finished_at = evidence_text_field(journey, "finishedAt").value_or("");
  rebuilt.suspected_failure_class = failure_class(string_member(journey, "suspectedFailureClass"));
  rebuilt.console_error_count = evidence_u32_field(journey, "consoleErrorCount").value_or(0);
  rebuilt.failed_network_count = evidence_u32_field(journey, "failedNetworkCount").value_or(0);
  if (const json::Value* requests = value_member(journey, "failedRequests"); requests != nullptr && requests->is_array()) {
    // Decoded as one unit; if that fails, the journey is still returned and the requests keep
    // their default.
    auto decoded = json::decode<std::vector<BpFailedRequest>>(*requests);
    if (decoded.has_value()) rebuilt.failed_requests = std::move(*decoded);
  }
  rebuilt.console_log = evidence_text_field(journey, "consoleLog");
  rebuilt.network_log = evidence_text_field(journey, "networkLog");
  rebuilt.dom_snapshot = evidence_text_field(journey, "domSnapshot");
  rebuilt.source_file_hints = evidence_text_list(journey, "sourceFileHints");
  rebuilt.handoff_prompt = evidence_text_field(journey, "handoffPrompt").value_or("");
  return rebuilt;
}

std::optional<BpEvidenceFinding> read_lenient_evidence_finding(const json::Value& finding) {
  auto title = evidence_text_field(finding, "title");
  if (!title.has_value()) return std::nullopt;
  BpEvidenceFinding rebuilt;
  rebuilt.title = std::move(*title);
  // "cart/login" relates the finding to both journeys and makes "cart", the first, its main one.
  rebuilt.related_journey_ids = journey_ids(first_text(finding, {"journey", "journeyId"}).value_or(""));
  rebuilt.journey_id = rebuilt.related_journey_ids.empty() ? "unknown.journey" : rebuilt.related_journey_ids.front();
  rebuilt.evidence_refs = evidence_text_list(finding, "evidence");
  for (std::string& reference : evidence_text_list(finding, "evidenceRefs")) rebuilt.evidence_refs.push_back(std::move(reference));
  // Runs once both reference lists are merged, so that references from either key are sorted.
  // Images stay in the evidence references only; everything else is listed as a log as well.
  for (const std::string& reference : rebuilt.evidence_refs) {
    if (!is_image_reference(reference)) rebuilt.log_refs.push_back(reference);
  }
  rebuilt.severity = finding_severity(string_member(finding, "severity"));
  rebuilt.detail = first_text(finding, {"detail", "summary", "actualResult"})
                       .value_or("Browser Proof reported this issue without a detail field.");
  return rebuilt;
}

}  // namespace qz::browser_proof
